// Which side-data tables a maker's search of a file reports. The old file's tables are
// zeroed whatever they hold; a table of the new file is left to the applier only where it
// equals what the applier would write from the file's own bytes.
#pragma once

namespace vxpatch {

enum class FoundTables {
    All,      // every table the file holds
    Verified, // only tables equal to what the applier would recompute
};

} // namespace vxpatch
