/*
 * Wraps the patch engine's container writer and ensemble maker, and zlib's deflate, behind
 * QByteArray calls. Each call writes into a sink or buffer of its own and copies the result out,
 * so nothing passes between calls. smallestDelivery only weighs the sizes of forms that packForm
 * has already made.
 */
#include "enginecalls.h"

#include "vxpatch/container/make/containerwriter.h"
#include "vxpatch/ensemble/make/ensemblemaker.h"
#include "vxpatch/streams/bytesink.h"

#include <zlib.h>

namespace {

const uint8_t *bytesOf(const QByteArray &data)
{
    return reinterpret_cast<const uint8_t *>(data.constData());
}

QByteArray toByteArray(const vxpatch::ByteSink &sink)
{
    return QByteArray(reinterpret_cast<const char *>(sink.Data()), int(sink.Size()));
}

// gzip at the highest level; window bits 15 + 16 select the gzip wrapper the updater reads.
bool gzip(const QByteArray &data, QByteArray &out)
{
    z_stream stream{};
    // Memory level 9 is zlib's highest, and 15 is the largest window.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    // deflateBound is the most that deflate can write for this input, so a single Z_FINISH call
    // can finish the stream; `out` is then cut to the bytes actually written.
    out.resize(int(deflateBound(&stream, uLong(data.size()))));
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    // Only Z_STREAM_END means that all input was taken and the stream was closed; any other result
    // reports failure.
    return result == Z_STREAM_END;
}

bool container(const QByteArray &data, vxpatch::ContainerMode mode, vxpatch::PatchFormat format,
               QByteArray &packed, QString &reason)
{
    vxpatch::ByteSink sink;
    if (!vxpatch::CompressBuffer(bytesOf(data), size_t(data.size()), mode, &sink, format)) {
        reason = QStringLiteral("the container could not be written");
        return false;
    }
    packed = toByteArray(sink);
    return true;
}

} // namespace

bool packContainer(const QByteArray &data, QByteArray &packed, QString &reason)
{
    // Fixed to the smallest mode and format 1, the format that every step's updater reads.
    return container(data, vxpatch::ContainerMode::Smallest, vxpatch::PatchFormat::One, packed,
                     reason);
}

bool packForm(const QByteArray &data, PackForm form, vxpatch::PatchFormat format,
              QByteArray &packed, QString &reason)
{
    switch (form) {
    case PackForm::ExecutableAware:
        return container(data, vxpatch::ContainerMode::ExecutableAware, format, packed, reason);
    case PackForm::Plain:
        return container(data, vxpatch::ContainerMode::Plain, format, packed, reason);
    case PackForm::Gzip:
        if (gzip(data, packed))
            return true;
        reason = QStringLiteral("gzip failed");
        return false;
    }
    // Reached only for a value outside the three forms.
    return false;
}

PackedFile smallestDelivery(const QByteArray &aware, const QByteArray &plain,
                            const QByteArray &gzipped)
{
    const QByteArray &kept =
        vxpatch::KeepsPlainContainer(size_t(plain.size()), size_t(aware.size())) ? plain : aware;
    // gzip must be strictly smaller. With a kept container of 1000 bytes, a 1000-byte gzip still
    // gives "._lzma2_", and a 999-byte gzip gives ".gz".
    if (gzipped.size() < kept.size())
        return PackedFile{gzipped, QStringLiteral(".gz")};
    return PackedFile{kept, QStringLiteral("._lzma2_")};
}

bool makePatch(const QByteArray &oldData, const QByteArray &newData, vxpatch::PatchFormat format,
               QByteArray &patch, QString &reason)
{
    vxpatch::ByteSink sink;
    vxpatch::MakeOptions options;
    options.format = format;
    const vxpatch::Status status =
        vxpatch::MakeEnsemblePatch(bytesOf(oldData), size_t(oldData.size()), bytesOf(newData),
                                   size_t(newData.size()), &sink, nullptr, nullptr, options);
    if (status != vxpatch::StatusOk) {
        // The engine's status words go into the reason, so the release engineer sees why the patch
        // failed.
        reason = QStringLiteral("no patch could be made: %1")
                     .arg(QString::fromLatin1(vxpatch::StatusDescription(status)));
        return false;
    }
    patch = toByteArray(sink);
    return true;
}
