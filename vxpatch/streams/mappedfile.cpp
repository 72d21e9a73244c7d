/*
 * Maps an input file read-only and shared, keeping the descriptor and the view until Close, which
 * the destructor also runs. Open sets the fields only after the mapping succeeded, so a failed
 * Open leaves the object closed.
 */
#include "vxpatch/streams/mappedfile.h"

#include <fcntl.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vxpatch {

namespace {

int adviceFor(int accessHint)
{
    switch (accessHint) {
    case 1:
        return MADV_SEQUENTIAL;
    case 2:
        return MADV_RANDOM;
    default:
        return MADV_NORMAL;
    }
}

} // namespace

MappedFile::~MappedFile()
{
    Close();
}

bool MappedFile::Open(const oschar *path, size_t limit, int accessHint)
{
    // A second Open would lose the open view and descriptor without unmapping or closing them.
    if (IsValid())
        return false;
    const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    struct stat info;
    // Empty files and anything but a regular file fail here, since mmap rejects a length of zero.
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
        ::close(descriptor);
        return false;
    }
    const uint64_t fileSize = static_cast<uint64_t>(info.st_size);
    // The view is the smaller of the two: a 10000-byte file with limit 4096 maps 4096 bytes, while
    // FileSize still reports 10000.
    const size_t length =
        limit != 0 && limit < fileSize ? limit : static_cast<size_t>(fileSize);
    void *view = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, descriptor, 0);
    if (view == MAP_FAILED) {
        ::close(descriptor);
        return false;
    }
    ::madvise(view, length, adviceFor(accessHint));
    m_FileSize = fileSize;
    m_ViewLength = length;
    m_Descriptor = descriptor;
    m_View = static_cast<const uint8_t *>(view);
    return true;
}

void MappedFile::Close()
{
    if (m_View != nullptr)
        ::munmap(const_cast<uint8_t *>(m_View), m_ViewLength);
    if (m_Descriptor >= 0)
        ::close(m_Descriptor);
    // Resetting every field lets the object be opened again and makes a second Close do nothing.
    m_FileSize = 0;
    m_ViewLength = 0;
    m_Descriptor = -1;
    m_View = nullptr;
}

void MappedFile::DropResidentPages() const
{
    if (m_View != nullptr)
        ::madvise(const_cast<uint8_t *>(m_View), m_ViewLength, MADV_DONTNEED);
}

uint8_t MappedFile::At(size_t index) const
{
    if (m_View == nullptr)
        throw std::invalid_argument("No view mapped");
    // Checked against the mapped bytes, not the file size: a limited view ends before the file.
    if (index >= m_ViewLength)
        throw std::out_of_range("View is not large enough");
    return m_View[index];
}

} // namespace vxpatch
