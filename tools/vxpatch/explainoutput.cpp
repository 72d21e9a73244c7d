/*
 * Turns the maker's report and the patch breakdown into text: a human-readable table from
 * PrintExplanationTable or one JSON object from PrintExplanationJson. Both read the same report
 * and breakdown through an Explanation and use the same name functions for forms, outcomes, parts
 * and tables. The breakdown numbers elements by their position among kept elements only, so
 * KeptRecords maps those positions back to indexes in the new file's element list. SumOf adds up
 * the parts that a predicate picks, and every row and every JSON group total comes from it. The
 * JSON group keys are the strings in kGroups, which scripts rely on.
 */
#include "explainoutput.h"

#include "vxpatch/program/encodedprogram.h"

#include <string>
#include <vector>

namespace vxtool {

namespace {

using vxpatch::ElementOutcome;
using vxpatch::ElementRecord;
using vxpatch::PatchPart;
using vxpatch::PatchPartBytes;

// Said of a form made with the elements read the second way, which for every kind that has
// one leaves out the pointer slots.
constexpr const char *kSecondReading = "without pointer slots";

// Display name of the form the maker chose or tried; the same names appear in the forms list and
// as JSON values.
const char *FormName(vxpatch::PatchForm form)
{
    switch (form) {
    case vxpatch::PatchForm::SparseLeftOut:
        return "sparse elements";
    case vxpatch::PatchForm::WholeElements:
        return "whole elements";
    case vxpatch::PatchForm::FinalDiffAlone:
        return "final diff alone";
    case vxpatch::PatchForm::Copies:
        return "copies";
    case vxpatch::PatchForm::Rewrite:
        return "rewrite";
    }
    // Reached only for a value outside the listed enumerators, which then prints as an empty name.
    return "";
}

// Short outcome name for the outcome column and the JSON "outcome" field; NotReformed shows as
// "not assembled" and SmallerWithout as "too small".
const char *OutcomeName(ElementOutcome outcome)
{
    switch (outcome) {
    case ElementOutcome::Kept:
        return "kept";
    case ElementOutcome::NoPartner:
        return "no partner";
    case ElementOutcome::NotRead:
        return "not read";
    case ElementOutcome::NotReformed:
        return "not assembled";
    case ElementOutcome::Failed:
        return "failed";
    case ElementOutcome::SmallerWithout:
        return "too small";
    }
    return "";
}

// One-sentence reason for the element's outcome; an element kept exactly gets an empty string, so
// its reason column stays blank and its JSON reason is "".
std::string Reason(const ElementRecord &record)
{
    switch (record.outcome) {
    case ElementOutcome::Kept:
        return record.inexact ? "kept whole; the final diff mends what its program does not give back"
                              : "";
    case ElementOutcome::NoPartner:
        return "the old file has no element of this format";
    case ElementOutcome::NotRead:
        // For refused or failed elements, the reason names the status the maker recorded for that
        // element.
        return std::string("a reader refused it (") + vxpatch::StatusName(record.status) + ")";
    case ElementOutcome::NotReformed:
        return "its program did not assemble back into the element";
    case ElementOutcome::Failed:
        return std::string("making it failed (") + vxpatch::StatusName(record.status) + ")";
    case ElementOutcome::SmallerWithout:
        return "a form without elements made a smaller patch";
    }
    return "";
}

// Display name of each part of the breakdown, used for table rows and as the JSON "part" value.
const char *PartName(PatchPart part)
{
    switch (part) {
    case PatchPart::Header:
        return "header";
    case PatchPart::BlockFraming:
        return "block framing";
    case PatchPart::StreamHeaders:
        return "stream headers";
    case PatchPart::TransformationList:
        return "transformation list";
    case PatchPart::ParameterCorrection:
        return "parameter correction";
    case PatchPart::ProgramFraming:
        return "program set headers";
    case PatchPart::ProgramControl:
        return "program control";
    case PatchPart::ProgramMatched:
        return "program matched";
    case PatchPart::ProgramExtra:
        return "program extra";
    case PatchPart::FinalControl:
        return "final control";
    case PatchPart::FinalReformed:
        return "final reformed";
    case PatchPart::FinalMatched:
        return "final matched";
    case PatchPart::FinalExtra:
        return "final extra";
    case PatchPart::WholeFileForm:
        return "whole-file form";
    }
    return "";
}

// Names of the program stream tables by index; an index at or past kMaxStreams gives an empty name
// instead of reading past the array.
const char *TableName(size_t table)
{
    static const char *const kNames[vxpatch::kMaxStreams] = {
        "origins",         "ops",             "copy bytes", "abs32 indexes", "rel32 indexes",
        "abs32 addresses", "rel32 addresses", "copy counts", "stream 8",     "stream 9"};
    return table < vxpatch::kMaxStreams ? kNames[table] : "";
}

// The groups the bench tables add the parts up into; scripts rely on these keys.
const char *const kGroups[] = {"overhead",      "program control", "copy bytes",
                               "labels",        "program rest",    "final control",
                               "final reformed", "final matched",  "final extra",
                               "whole file"};

// True for the inclusive range of stream indexes from kStreamAbs32Ix through kStreamRel32Rvas,
// which the rows and groups count together as labels.
bool IsLabelTable(size_t table)
{
    return table >= vxpatch::kStreamAbs32Ix && table <= vxpatch::kStreamRel32Rvas;
}

// Puts each part into one of the kGroups keys: program matched and extra bytes are split by table
// into copy bytes, labels or the rest, and every part not listed falls into overhead. Because
// every part gets exactly one key, the JSON group totals add up to the total compressed size of
// all parts.
const char *GroupOf(const PatchPartBytes &part)
{
    switch (part.part) {
    case PatchPart::ProgramControl:
        return "program control";
    case PatchPart::ProgramMatched:
    case PatchPart::ProgramExtra:
        return part.table == vxpatch::kStreamCopyBytes ? "copy bytes"
               : IsLabelTable(part.table)              ? "labels"
                                                       : "program rest";
    case PatchPart::FinalControl:
        return "final control";
    case PatchPart::FinalReformed:
        return "final reformed";
    case PatchPart::FinalMatched:
        return "final matched";
    case PatchPart::FinalExtra:
        return "final extra";
    case PatchPart::WholeFileForm:
        return "whole file";
    default:
        return "overhead";
    }
}

// The index among the new file's elements of each kept element, which is how the breakdown
// counts them.
std::vector<size_t> KeptRecords(const vxpatch::MakeReport &report)
{
    // Example: records whose outcomes are kept, no partner, kept give {0, 2}, so breakdown element
    // 1 is new element 2, shown as "element 3" in the table.
    std::vector<size_t> kept;
    for (size_t i = 0; i < report.records.Size(); ++i) {
        if (report.records[i].outcome == ElementOutcome::Kept)
            kept.push_back(i);
    }
    return kept;
}

// The position of `element` among `elements`, or -1.
long IndexOf(const vxpatch::GrowableArray<vxpatch::Element> &elements,
             const vxpatch::Element &element)
{
    // Elements are matched by offset and length only, and the first match wins.
    for (size_t i = 0; i < elements.Size(); ++i) {
        if (elements[i].offset == element.offset && elements[i].length == element.length)
            return static_cast<long>(i);
    }
    return -1;
}

// Bytes of the parts that `select` picks: raw, raw of the matched and extra program bytes,
// and compressed.
struct Sum {
    // matched and extra stay zero unless the selected parts include ProgramMatched or ProgramExtra
    // parts.
    size_t raw = 0, matched = 0, extra = 0, compressed = 0;
};

// Every selected part adds to raw and compressed, and its raw bytes are also added to matched or
// extra when it is a program matched or extra part.
template <typename Select>
Sum SumOf(const vxpatch::PatchBreakdown &breakdown, Select select)
{
    Sum sum;
    for (const PatchPartBytes &part : breakdown.parts) {
        if (!select(part))
            continue;
        sum.raw += part.raw;
        sum.compressed += part.compressed;
        if (part.part == PatchPart::ProgramMatched)
            sum.matched += part.raw;
        if (part.part == PatchPart::ProgramExtra)
            sum.extra += part.raw;
    }
    return sum;
}

// Prints aligned rows whose share column is compressed bytes as a percentage of the total given at
// construction, which PrintBytes sets to the patch size.
class TableWriter {
public:
    TableWriter(std::FILE *out, size_t total) : m_Out(out), m_Total(total) {}
    void Heading()
    {
        std::fprintf(m_Out, "%-46s %10s %10s %10s %10s %7s\n", "part", "raw", "matched", "extra",
                     "compressed", "share");
    }
    // `program` rows show the matched and extra columns.
    void Row(int depth, const std::string &name, const Sum &sum, bool program = false)
    {
        // Each depth level indents the name by two spaces, so depth 2 rows sit under their depth 1
        // group.
        const std::string label = std::string(2 * static_cast<size_t>(depth), ' ') + name;
        // Rows that are not program rows leave the matched and extra columns blank instead of
        // printing zeros.
        const std::string matched = program ? std::to_string(sum.matched) : "";
        const std::string extra = program ? std::to_string(sum.extra) : "";
        // Example: 250 compressed bytes of a 1000-byte patch show as 25.0%; a zero total prints
        // 0.0% instead of dividing by zero.
        std::fprintf(m_Out, "%-46s %10zu %10s %10s %10zu %6.1f%%\n", label.c_str(), sum.raw,
                     matched.c_str(), extra.c_str(), sum.compressed,
                     m_Total ? 100.0 * static_cast<double>(sum.compressed) / static_cast<double>(m_Total) : 0.0);
    }

private:
    std::FILE *m_Out;
    size_t m_Total;
};

// Elements are numbered from 1 here, the same numbering the decisions table uses in its new and
// partner columns.
void PrintElements(const char *which, size_t size,
                   const vxpatch::GrowableArray<vxpatch::Element> &elements, std::FILE *out)
{
    std::fprintf(out, "%s file: %zu bytes, %zu element(s)\n", which, size, elements.Size());
    for (size_t i = 0; i < elements.Size(); ++i)
        std::fprintf(out, "  %-3zu %-15s at %10zu  %10zu bytes\n", i + 1,
                     vxpatch::ExecutableTypeName(elements[i].kind), elements[i].offset,
                     elements[i].length);
}

// Prints the chosen form, then each form the maker tried as written, ranked but not written, or
// failed with its status, then the tables left for the applier to recompute, then one row per
// new-file element.
void PrintDecisions(const vxpatch::MakeReport &report, size_t patchSize, std::FILE *out)
{
    std::fprintf(out, "\npatch: %zu bytes, format %u, as %s; forms made:", patchSize,
                 static_cast<uint32_t>(report.format), FormName(report.form));
    for (const vxpatch::FormResult &form : report.forms) {
        // Forms made from the second reading carry the kSecondReading suffix, so the two readings
        // of one form can be told apart.
        const std::string name =
            std::string(FormName(form.form)) + (form.secondReading ? std::string(" ") + kSecondReading : "");
        if (form.status == vxpatch::StatusOk && form.written)
            std::fprintf(out, " %s %zu bytes;", name.c_str(), form.size);
        else if (form.status == vxpatch::StatusOk)
            std::fprintf(out, " %s ranked at %zu bytes, not written;", name.c_str(), form.size);
        else
            std::fprintf(out, " %s failed (%s);", name.c_str(), vxpatch::StatusName(form.status));
    }
    // Each of these lines is printed only when the maker left at least one table of that kind to
    // the applier; the plural ending follows the table count.
    if (report.recomputedTables != 0)
        std::fprintf(out, "\npage hashes left to the applier: %zu bytes in %zu code director%s",
                     report.recomputedSlotBytes, report.recomputedTables,
                     report.recomputedTables == 1 ? "y" : "ies");
    if (report.recomputedFrameTables != 0)
        std::fprintf(out, "\nframe search tables left to the applier: %zu bytes in %zu table%s",
                     report.recomputedFrameTableBytes, report.recomputedFrameTables,
                     report.recomputedFrameTables == 1 ? "" : "s");
    if (report.recomputedAddendTables != 0)
        std::fprintf(out, "\nrelative addends left to the applier: %zu in %zu relocation table%s",
                     report.recomputedAddends, report.recomputedAddendTables,
                     report.recomputedAddendTables == 1 ? "" : "s");
    std::fprintf(out, "\n\n%-4s %-15s %10s %10s %-8s %-15s %8s %8s %10s  %s\n", "new", "kind",
                 "offset", "length", "partner", "outcome", "labels", "aligned", "reformed",
                 "reason");
    for (size_t i = 0; i < report.records.Size(); ++i) {
        const ElementRecord &record = report.records[i];
        // A partner is looked up only when the outcome says one exists; a partner not found among
        // the old elements also gives -1 and prints "-".
        const long partner = record.outcome == ElementOutcome::NoPartner
                                 ? -1
                                 : IndexOf(report.oldElements, record.oldElement);
        // Old elements are shown numbered from 1, matching the old file's element list printed
        // above.
        const std::string partnerText = partner < 0 ? "-" : "old " + std::to_string(partner + 1);
        std::fprintf(out, "%-4zu %-15s %10zu %10zu %-8s %-15s %8zu %8zu %10zu  %s\n", i + 1,
                     vxpatch::ExecutableTypeName(record.newElement.kind), record.newElement.offset,
                     record.newElement.length, partnerText.c_str(), OutcomeName(record.outcome),
                     record.labels, record.alignedLabels, record.reformedBytes,
                     Reason(record).c_str());
    }
}

// The programs store eight tables; the set's last two streams stay empty.
constexpr size_t kProgramTables = vxpatch::kStreamCopyCounts + 1;

// Prints the rows for one kept element: its control bytes, its copy bytes table, then the label
// group and the group of the rest, each followed by its tables. element is the position among kept
// elements, as the breakdown counts it.
void PrintProgramRows(const vxpatch::PatchBreakdown &breakdown, size_t element,
                      TableWriter *table)
{
    // Restricts any selector to the parts of this element, so every row below covers this element
    // alone.
    const auto sum = [&](auto select) {
        return SumOf(breakdown, [&](const PatchPartBytes &part) {
            return part.element == element && select(part);
        });
    };
    // A table's bytes are its matched and extra parts; control parts are left out even when they
    // carry the same table index.
    const auto tableSum = [&](size_t index) {
        return sum([index](const PatchPartBytes &part) {
            return part.part != PatchPart::ProgramControl && part.table == index;
        });
    };
    table->Row(1, "control", sum([](const PatchPartBytes &part) {
                   return part.part == PatchPart::ProgramControl;
               }));
    table->Row(1, TableName(vxpatch::kStreamCopyBytes), tableSum(vxpatch::kStreamCopyBytes), true);
    // Labels come first, then the rest; a group row counts every table of its kind, while the
    // sub-rows list only indexes below kProgramTables, leaving out copy bytes, which has its own
    // row.
    for (const bool labels : {true, false}) {
        table->Row(1, labels ? "labels" : "the rest", sum([labels](const PatchPartBytes &part) {
                       return part.part != PatchPart::ProgramControl
                              && part.table != vxpatch::kStreamCopyBytes
                              && IsLabelTable(part.table) == labels;
                   }), true);
        for (size_t index = 0; index < kProgramTables; ++index) {
            if (index != vxpatch::kStreamCopyBytes && IsLabelTable(index) == labels)
                table->Row(2, TableName(index), tableSum(index), true);
        }
    }
}

// Prints the byte table: fixed overhead rows, one block per kept element, the final diff with its
// four parts, then the total over every part.
void PrintBytes(const Explanation &explanation, std::FILE *out)
{
    const vxpatch::PatchBreakdown &breakdown = *explanation.breakdown;
    const vxpatch::MakeReport &report = *explanation.report;
    TableWriter table(out, breakdown.size);
    std::fprintf(out, "\n");
    table.Heading();
    // Each of these parts gets one row even when it has no bytes, so the table layout stays the
    // same from patch to patch.
    for (PatchPart part : {PatchPart::Header, PatchPart::BlockFraming, PatchPart::StreamHeaders,
                           PatchPart::TransformationList, PatchPart::ParameterCorrection,
                           PatchPart::ProgramFraming, PatchPart::WholeFileForm})
        table.Row(0, PartName(part), SumOf(breakdown, [part](const PatchPartBytes &p) {
                      return p.part == part;
                  }));
    const std::vector<size_t> kept = KeptRecords(report);
    // The row name uses the record index plus one, so it matches the new column of the decisions
    // table, while the sums use the position among kept elements, as the breakdown counts it.
    for (size_t element = 0; element < kept.size(); ++element) {
        const ElementRecord &record = report.records[kept[element]];
        const std::string name = "element " + std::to_string(kept[element] + 1) + " program diff ("
                                 + vxpatch::ExecutableTypeName(record.newElement.kind) + ")";
        table.Row(0, name, SumOf(breakdown, [element](const PatchPartBytes &part) {
                      return part.element == element;
                  }), true);
        PrintProgramRows(breakdown, element, &table);
    }
    const auto finalPart = [&](PatchPart part) {
        return SumOf(breakdown, [part](const PatchPartBytes &p) { return p.part == part; });
    };
    // Selects every part whose enumerator is not ordered before FinalControl.
    table.Row(0, "final diff", SumOf(breakdown, [](const PatchPartBytes &part) {
                  return part.part >= PatchPart::FinalControl;
              }));
    table.Row(1, "control", finalPart(PatchPart::FinalControl));
    table.Row(1, "difference bytes, re-assembled elements", finalPart(PatchPart::FinalReformed));
    table.Row(1, "difference bytes, from the old file", finalPart(PatchPart::FinalMatched));
    table.Row(1, "extra bytes", finalPart(PatchPart::FinalExtra));
    table.Row(0, "total", SumOf(breakdown, [](const PatchPartBytes &) { return true; }));
}

std::string JsonString(const std::string &text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// Writes one file's entry with its path, size and element list; the line ends with a comma because
// more keys always follow.
void PrintJsonFile(const char *key, const std::string &path, size_t size,
                   const vxpatch::GrowableArray<vxpatch::Element> &elements, std::FILE *out)
{
    std::fprintf(out, "  \"%s\": {\"path\": %s, \"size\": %zu, \"elements\": [", key,
                 JsonString(path).c_str(), size);
    for (size_t i = 0; i < elements.Size(); ++i)
        std::fprintf(out, "%s{\"format\": \"%s\", \"offset\": %zu, \"length\": %zu}",
                     i ? ", " : "", vxpatch::ExecutableTypeName(elements[i].kind),
                     elements[i].offset, elements[i].length);
    std::fprintf(out, "]},\n");
}

// Unlike the table, new and old indexes here start from 0, and an element without a partner gets
// null as its old index.
void PrintJsonElements(const vxpatch::MakeReport &report, std::FILE *out)
{
    std::fprintf(out, "  \"elements\": [");
    for (size_t i = 0; i < report.records.Size(); ++i) {
        const ElementRecord &record = report.records[i];
        const long partner = record.outcome == ElementOutcome::NoPartner
                                 ? -1
                                 : IndexOf(report.oldElements, record.oldElement);
        std::fprintf(out,
                     "%s\n    {\"new\": %zu, \"old\": %s, \"format\": \"%s\", \"offset\": %zu, "
                     "\"length\": %zu, \"kept\": %s, \"inexact\": %s, \"outcome\": \"%s\", "
                     "\"reason\": %s, \"labels\": %zu, \"aligned\": %zu, \"reformed\": %zu}",
                     i ? "," : "", i, partner < 0 ? "null" : std::to_string(partner).c_str(),
                     vxpatch::ExecutableTypeName(record.newElement.kind), record.newElement.offset,
                     record.newElement.length,
                     record.outcome == ElementOutcome::Kept ? "true" : "false",
                     record.inexact ? "true" : "false", OutcomeName(record.outcome),
                     JsonString(Reason(record)).c_str(),
                     record.labels, record.alignedLabels, record.reformedBytes);
    }
    std::fprintf(out, "\n  ],\n");
}

void PrintJsonPatch(const Explanation &explanation, std::FILE *out)
{
    const vxpatch::PatchBreakdown &breakdown = *explanation.breakdown;
    const std::vector<size_t> kept = KeptRecords(*explanation.report);
    // Each part's element is mapped back through kept to its 0-based index in the new file; a part
    // whose element index is past the kept list, such as overhead, gets null.
    std::fprintf(out, "  \"patch\": {\"size\": %zu, \"parts\": [", breakdown.size);
    for (size_t i = 0; i < breakdown.parts.Size(); ++i) {
        const PatchPartBytes &part = breakdown.parts[i];
        // Only program matched and extra parts carry a table name; other parts get null, because
        // for them the table field is not counted as a stream.
        const bool table = part.part == PatchPart::ProgramMatched || part.part == PatchPart::ProgramExtra;
        std::fprintf(out,
                     "%s\n    {\"part\": \"%s\", \"group\": \"%s\", \"element\": %s, "
                     "\"table\": %s, \"raw\": %zu, \"compressed\": %zu}",
                     i ? "," : "", PartName(part.part), GroupOf(part),
                     part.element < kept.size() ? std::to_string(kept[part.element]).c_str() : "null",
                     table ? JsonString(TableName(part.table)).c_str() : "null", part.raw,
                     part.compressed);
    }
    std::fprintf(out, "\n  ], \"groups\": {");
    // The group totals are compressed bytes only, one entry per key of kGroups in its order.
    for (size_t i = 0; i < sizeof(kGroups) / sizeof(kGroups[0]); ++i) {
        const std::string group = kGroups[i];
        std::fprintf(out, "%s\"%s\": %zu", i ? ", " : "", kGroups[i],
                     SumOf(breakdown, [&group](const PatchPartBytes &part) {
                         return GroupOf(part) == group;
                     }).compressed);
    }
    std::fprintf(out, "}}\n");
}

} // namespace

// Prints the old and new element lists first, then the decisions, then the byte table.
void PrintExplanationTable(const Explanation &explanation, std::FILE *out)
{
    const vxpatch::MakeReport &report = *explanation.report;
    PrintElements("old", explanation.oldSize, report.oldElements, out);
    PrintElements("new", explanation.newSize, report.newElements, out);
    PrintDecisions(report, explanation.breakdown->size, out);
    PrintBytes(explanation, out);
}

// Writes the keys in a fixed order: files, patch format, chosen form, forms tried, recomputed
// tables, elements, then the patch breakdown, whose closing line has no trailing comma, so the
// object ends cleanly.
void PrintExplanationJson(const Explanation &explanation, std::FILE *out)
{
    const vxpatch::MakeReport &report = *explanation.report;
    std::fprintf(out, "{\n");
    PrintJsonFile("old", explanation.oldPath, explanation.oldSize, report.oldElements, out);
    PrintJsonFile("new", explanation.newPath, explanation.newSize, report.newElements, out);
    std::fprintf(out, "  \"patch format\": %u,\n", static_cast<uint32_t>(report.format));
    std::fprintf(out, "  \"form\": \"%s\",\n  \"forms\": [", FormName(report.form));
    for (size_t i = 0; i < report.forms.Size(); ++i) {
        const vxpatch::FormResult &form = report.forms[i];
        // The second reading's key is the same kSecondReading text the table appends to a form's
        // name.
        std::fprintf(out,
                     "%s{\"form\": \"%s\", \"status\": \"%s\", \"size\": %zu, \"written\": %s, "
                     "\"%s\": %s}",
                     i ? ", " : "", FormName(form.form), vxpatch::StatusName(form.status), form.size,
                     form.written ? "true" : "false", kSecondReading, form.secondReading ? "true" : "false");
    }
    std::fprintf(out, "],\n  \"recomputed page hashes\": {\"tables\": %zu, \"bytes\": %zu},\n",
                 report.recomputedTables, report.recomputedSlotBytes);
    std::fprintf(out, "  \"recomputed frame tables\": {\"tables\": %zu, \"bytes\": %zu},\n",
                 report.recomputedFrameTables, report.recomputedFrameTableBytes);
    std::fprintf(out, "  \"recomputed addends\": {\"tables\": %zu, \"addends\": %zu},\n",
                 report.recomputedAddendTables, report.recomputedAddends);
    PrintJsonElements(report, out);
    PrintJsonPatch(explanation, out);
    std::fprintf(out, "}\n");
}

} // namespace vxtool
