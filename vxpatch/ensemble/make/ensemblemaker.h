// Making ensemble patches: the release engineer's side of the updater's patches. The maker
// finds the executable elements of both files, pairs them, re-derives each old element's
// encoded program exactly as the applier will, encodes the new element with its labels
// numbered after the old one's, and diffs the lot. Every patch is applied once in memory
// before it is handed out; when the elements do not survive that check the patch carries the
// final diff alone, so a patch the maker returns always applies.
#pragma once

#include "vxpatch/base/patchformat.h"
#include "vxpatch/base/status.h"
#include "vxpatch/ensemble/make/ensembleelements.h"
#include "vxpatch/ensemble/make/ensemblefinaldiff.h"
#include "vxpatch/streams/bytesink.h"
#include "vxpatch/streams/make/lzma2blockwriter.h"
#include "vxpatch/streams/streamset.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

// Told how far a long make has come; called on the maker's thread.
class MakeProgress {
public:
    virtual ~MakeProgress() = default;
    // `step` names the work ("elements", "element 2 of 5", "diff", "compress", "verify").
    virtual void Report(const char *step) = 0;
};

// The ways of making a patch, in order of preference when two come out the same size.
enum class PatchForm {
    SparseLeftOut,  // elements, their sections with chance references left to the final diff
    WholeElements,  // elements as they are
    FinalDiffAlone, // no elements
    // Format 2's forms of the whole file, tried once the forms above have made their patch.
    Copies,  // runs of the old file and literal bytes, for files that differ in a few places
    Rewrite, // LZMA2 with the old file as the coder's starting window
};

// What became of an element found in the new file.
enum class ElementOutcome {
    Kept,           // its program is in the patch
    NoPartner,      // the old file has no element of its kind
    NotRead,        // a reader refused the old or the new element (`status` says how)
    NotReformed,    // its program did not assemble
    Failed,         // another failure, such as memory (`status`)
    SmallerWithout, // it could be carried, but the final diff alone made a smaller patch
};

struct ElementRecord {
    Element newElement{};
    Element oldElement{}; // its partner, unless NoPartner
    ElementOutcome outcome = ElementOutcome::NoPartner;
    Status status = StatusOk;
    size_t labels = 0;        // labels of the new program
    size_t alignedLabels = 0; // of which took an old label's index
    size_t reformedBytes = 0; // bytes of the element its program gives back (the rest the final diff carries)
    bool inexact = false;     // kept whole though its program does not give back its bytes
    // Lengths of the element's program streams in the patch's element set, when kept.
    size_t programStreams[kMaxStreams] = {};
};

// A form the maker made. The forms are ranked by their compressed bodies, often by a quick
// pass; only the best, or the two best when they come close, are written as patches and
// applied.
struct FormResult {
    PatchForm form;
    Status status;
    size_t size;  // of its patch once written, else of the body it was ranked by; 0 on failure
    bool written; // made into a patch and applied
    // Made with the elements read the second way (elementreadings.h).
    bool secondReading = false;
};

// The maker's own account of the patch it returned, for those who want to know why it is
// as large as it is: what it found, what it kept and why not, and where the kept elements'
// bytes went.
struct MakeReport {
    PatchFormat format = kNewestFormat; // of the patch
    size_t elements = 0;       // element pairs carried by the patch
    size_t labels = 0;         // labels of the new elements
    size_t alignedLabels = 0;  // of which took an old label's index
    size_t leftOutBytes = 0;   // bytes of the new elements that the final diff carries
    size_t inexactElements = 0; // elements whose program does not give back their bytes
    PatchForm form = PatchForm::FinalDiffAlone;
    GrowableArray<FormResult> forms; // in the order they were made
    GrowableArray<Element> oldElements, newElements;
    GrowableArray<ElementRecord> records; // one per element of the new file, in file order
    // The new file's ranges the final diff copies from the re-assembled elements.
    GrowableArray<ReformedRange> reformed;
    // Code directories of the new file whose page hashes the applier recomputes, and the
    // bytes their slots take; the rest of the report is about the files with those zeroed.
    size_t recomputedTables = 0;
    size_t recomputedSlotBytes = 0;
    // Likewise the frame search tables the applier derives, and the bytes their pairs take.
    size_t recomputedFrameTables = 0;
    size_t recomputedFrameTableBytes = 0;
    // And the relocation tables whose relative entries' addends it reads from their slots.
    size_t recomputedAddendTables = 0;
    size_t recomputedAddends = 0;
};

struct MakeOptions {
    // Keep the elements even where a form without them would make a smaller patch.
    bool alwaysUseElements = false;
    // The format of the patch: the element kinds and forms it may use, and so the appliers
    // that read it.
    PatchFormat format = kNewestFormat;
};

// How the body of a patch is compressed, apart from the literal and position bits that a
// small body is tried with.
Lzma2Settings EnsembleBodySettings();

// Appends to the empty sink `patch` a patch that turns the old bytes into the new bytes.
// StatusGeneralError for inputs beyond 2^31 - 1 bytes or when memory runs out.
Status MakeEnsemblePatch(const uint8_t *oldData, size_t oldSize, const uint8_t *newData,
                         size_t newSize, ByteSink *patch, MakeProgress *progress = nullptr,
                         MakeReport *report = nullptr, const MakeOptions &options = {});

// StatusOk when `patch` applied to the old file gives exactly the new one; a maker hands out
// no patch it has not applied once itself.
Status VerifyEnsemblePatch(const uint8_t *oldData, size_t oldSize, const uint8_t *newData,
                           size_t newSize, const ByteSink &patch);

} // namespace vxpatch
