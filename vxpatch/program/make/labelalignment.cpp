/*
 * Matches the labels of a new program to those of an old one and gives each new label the index of
 * its counterpart. ProgramView flattens a program into tokens, with literal bytes as themselves
 * and each reference as a token for its kind. It records a Site per reference, then hashes a
 * window of tokens around each site into a key and sorts the sites by key. Aligner::Run builds
 * both views and lets every site whose key occurs once in each program vote for its label pair and
 * record an address anchor. It settles the votes per label kind through TakenIndexes, then sorts
 * the anchors and matches leftover labels by a neighbouring anchor's shift.
 */
#include "vxpatch/program/make/labelalignment.h"

#include "vxpatch/program/encodedprogram.h"
#include "vxpatch/program/labelindexes.h"

#include <algorithm>

namespace vxpatch {

namespace {

// Tokens stand for literal bytes (0 to 255) or for what has no stable bytes.
constexpr uint16_t kTokenRel32 = 0x100;
constexpr uint16_t kTokenAbs32 = 0x101;
constexpr uint16_t kTokenArm = 0x102; // up to 0x107, by ARM branch type
constexpr uint16_t kTokenA64B = 0x108;
constexpr uint16_t kTokenA64BL = 0x109;
constexpr uint16_t kTokenA64PcRelative = 0x10A;
constexpr uint16_t kTokenAbs64 = 0x10B;
// Origins and instructions the view does not model each leave one token, so a context window never
// runs across them unmarked.
constexpr uint16_t kTokenOrigin = 0x110;
constexpr uint16_t kTokenRelocs = 0x111;

// Tokens hashed before and after a reference: long enough to be unique in real code, short
// enough to fit between neighbouring changes.
constexpr size_t kContextBefore = 16;
constexpr size_t kContextAfter = 8;

// Keys are XORed with this value, so an absolute and a relative reference with identical
// surroundings still get different keys.
enum ReferenceKind : uint8_t { Abs32Reference, Rel32Reference };

// One reference in a view; `key` stays 0 until ComputeKeys fills it.
struct Site {
    uint64_t key;
    size_t token;    // position of the reference's token
    uint32_t rva;    // address of the reference field
    Label *label;
    ReferenceKind kind;
};

// One matched site's claim that `newLabel` is the counterpart of `oldLabel`.
struct Vote {
    Label *newLabel;
    Label *oldLabel;
};

// Two addresses taken to be the same place in both programs; oldRva - newRva is the shift of the
// block around them.
struct Anchor {
    uint32_t newRva;
    uint32_t oldRva;
};

class ProgramView {
public:
    bool Build(const ParsedProgram &program);
    bool ComputeKeys();
    GrowableArray<Site> &Sites() { return m_Sites; }

private:
    bool AddReference(uint16_t token, uint32_t rva, Label *label, ReferenceKind kind);
    bool AddBytes(const uint8_t *bytes, size_t count);
    bool AddCopyBytes(const Instruction &insn);

    GrowableArray<uint16_t> m_Tokens;
    GrowableArray<Site> m_Sites;
};

bool ProgramView::AddReference(uint16_t token, uint32_t rva, Label *label, ReferenceKind kind)
{
    // The site records the token count before the push, so `site.token` is exactly the position of
    // the reference's token.
    return m_Sites.Push(Site{0, m_Tokens.Size(), rva, label, kind}) && m_Tokens.Push(token);
}

bool ProgramView::AddBytes(const uint8_t *bytes, size_t count)
{
    // Reserving once means the pushes below cannot fail, which is why their results are not
    // checked.
    if (!m_Tokens.Reserve(m_Tokens.Size() + count))
        return false;
    for (size_t i = 0; i < count; ++i)
        m_Tokens.Push(bytes[i]);
    return true;
}

bool ProgramView::AddCopyBytes(const Instruction &insn)
{
    uint8_t bytes[4];
    // InstructionCopyBytes fills the four-byte buffer and returns how many of its bytes are used.
    return AddBytes(bytes, InstructionCopyBytes(insn, bytes));
}

// Tracks the address as assembly does: origins set it and each emitted instruction advances it by
// its size. Byte runs take consecutive bytes from the shared literal pool, so `literals` must
// advance in step with them.
bool ProgramView::Build(const ParsedProgram &program)
{
    const uint8_t *literals = program.LiteralBytes().Data();
    uint32_t rva = 0;
    bool ok = true;
    for (const Instruction &insn : program.Instructions()) {
        switch (insn.kind) {
        case InsnOrigin:
            rva = insn.value;
            ok = m_Tokens.Push(kTokenOrigin);
            break;
        case InsnByte:
            ok = AddBytes(literals, insn.value);
            literals += insn.value;
            rva += insn.value;
            break;
        case InsnBytes:
            ok = AddBytes(insn.bytes, insn.value);
            rva += insn.value;
            break;
        case InsnRel32:
            ok = AddReference(kTokenRel32, rva, insn.label, Rel32Reference);
            rva += 4;
            break;
        case InsnAbs32:
            ok = AddReference(kTokenAbs32, rva, insn.label, Abs32Reference);
            rva += 4;
            break;
        case InsnRel32Arm:
            // The op's top four bits pick the ARM token, and the branch's own length advances the
            // address.
            ok = AddReference(kTokenArm + (insn.op >> 12), rva, insn.label, Rel32Reference);
            rva += insn.value;
            break;
        case InsnA64Branch:
            ok = AddReference(insn.op == OpA64BL ? kTokenA64BL : kTokenA64B, rva, insn.label,
                              Rel32Reference);
            rva += 4;
            break;
        // The bytes an arm64 reference keeps stay the same between builds, and tell one
        // reference from another better than a token for the kind alone.
        case InsnA64PcRelative:
            ok = AddCopyBytes(insn) && AddReference(kTokenA64PcRelative, rva, insn.label, Rel32Reference);
            rva += 4;
            break;
        case InsnA64Low12:
            // Low-12 users add their bytes to the context but get no site, so they never vote.
            ok = AddCopyBytes(insn);
            rva += 4;
            break;
        case InsnAbs64:
            ok = AddReference(kTokenAbs64, rva, insn.label, Abs32Reference) && AddCopyBytes(insn);
            rva += 8;
            break;
        default:
            // Other kinds leave a marker token and do not move the address.
            ok = m_Tokens.Push(kTokenRelocs);
            break;
        }
        if (!ok)
            return false;
    }
    return true;
}

bool ProgramView::ComputeKeys()
{
    const size_t tokens = m_Tokens.Size();
    for (Site &site : m_Sites) {
        // The window is clipped at both ends of the stream. Example: a site at token 5 of 100
        // gives first 0 and last 14, so 5 tokens before it and 8 after.
        const size_t first = site.token >= kContextBefore ? site.token - kContextBefore : 0;
        const size_t last = std::min(tokens, site.token + 1 + kContextAfter);
        // The seed mixes in how many tokens lie on each side, so a window clipped at a program
        // edge hashes differently from a full one with the same tokens.
        uint64_t key = 0x9E3779B97F4A7C15ull ^ (site.token - first) ^ ((last - site.token) << 8);
        for (size_t i = first; i < last; ++i)
            key = (key ^ m_Tokens[i]) * 0x100000001B3ull;
        site.key = key ^ site.kind;
    }
    // The tokens are only needed for the keys; sorting the sites lets UniqueSite search them and
    // MatchSites compare neighbours.
    m_Tokens.Clear();
    std::sort(m_Sites.begin(), m_Sites.end(),
              [](const Site &a, const Site &b) { return a.key < b.key; });
    return true;
}

// The site with `key` when exactly one site has it.
const Site *UniqueSite(const GrowableArray<Site> &sites, uint64_t key)
{
    // Needs the sites sorted by key: the first site at the key must also be the last, or the key
    // is shared and no site is returned.
    const Site *it = std::lower_bound(sites.begin(), sites.end(), key,
                                      [](const Site &s, uint64_t k) { return s.key < k; });
    if (it == sites.end() || it->key != key)
        return nullptr;
    if (it + 1 != sites.end() && (it + 1)->key == key)
        return nullptr;
    return it;
}

// Which old indexes a new label already took, per label kind.
class TakenIndexes {
public:
    bool Init(LabelMap &abs32, LabelMap &rel32)
    {
        // Each kind gets one flag per old index, from 0 to the highest index in its map.
        return Size(abs32, &m_Abs32) && Size(rel32, &m_Rel32);
    }
    bool TryTake(ReferenceKind kind, Label *newLabel, const Label *oldLabel)
    {
        GrowableArray<uint8_t> &taken = kind == Abs32Reference ? m_Abs32 : m_Rel32;
        // Refuses a new label that already has an index, an old index outside the flags, and any
        // old index another new label took.
        if (newLabel->index != -1 || oldLabel->index < 0
            || static_cast<size_t>(oldLabel->index) >= taken.Size() || taken[oldLabel->index])
            return false;
        taken[oldLabel->index] = 1;
        newLabel->index = oldLabel->index;
        return true;
    }

private:
    static bool Size(LabelMap &labels, GrowableArray<uint8_t> *taken)
    {
        int32_t highest = -1;
        for (Label *label : labels)
            highest = std::max(highest, label->index);
        // Example: a highest index of 41 gives 42 flags; an empty map gives -1 and no flags, so
        // every TryTake for that kind fails.
        return taken->GrowTo(static_cast<size_t>(highest + 1), 0);
    }
    GrowableArray<uint8_t> m_Abs32;
    GrowableArray<uint8_t> m_Rel32;
};

// Collects votes per kind and anchors shared by both kinds, then turns them into indexes;
// MatchSites must run before AssignVoted, and AssignVoted before AssignShifted.
class Aligner {
public:
    Aligner(ParsedProgram *oldProgram, ParsedProgram *newProgram)
        : m_Old(oldProgram), m_New(newProgram)
    {
    }
    bool Run(AlignmentCounts *counts);

private:
    bool MatchSites(ProgramView &oldView, ProgramView &newView);
    bool AssignVoted(GrowableArray<Vote> &votes, ReferenceKind kind, size_t *assigned);
    size_t AssignShifted(LabelMap &newLabels, LabelMap &oldLabels, ReferenceKind kind);
    const Label *ShiftedCounterpart(const Label *label, LabelMap &oldLabels, size_t anchor);

    ParsedProgram *m_Old;
    ParsedProgram *m_New;
    GrowableArray<Vote> m_Abs32Votes;
    GrowableArray<Vote> m_Rel32Votes;
    GrowableArray<Anchor> m_Anchors;
    TakenIndexes m_Taken;
};

bool Aligner::MatchSites(ProgramView &oldView, ProgramView &newView)
{
    const GrowableArray<Site> &oldSites = oldView.Sites();
    const GrowableArray<Site> &newSites = newView.Sites();
    for (size_t i = 0; i < newSites.Size(); ++i) {
        const Site &site = newSites[i];
        // The sites are sorted by key, so a key is unique in the new program exactly when neither
        // neighbour shares it.
        const bool uniqueInNew = (i == 0 || newSites[i - 1].key != site.key)
                                 && (i + 1 == newSites.Size() || newSites[i + 1].key != site.key);
        const Site *counterpart = uniqueInNew ? UniqueSite(oldSites, site.key) : nullptr;
        if (!counterpart)
            continue;
        GrowableArray<Vote> &votes = site.kind == Abs32Reference ? m_Abs32Votes : m_Rel32Votes;
        // Every matched site also anchors its block, at the addresses of the two reference fields.
        if (!votes.Push(Vote{site.label, counterpart->label})
            || !m_Anchors.Push(Anchor{site.rva, counterpart->rva}))
            return false;
    }
    return true;
}

// Each new label takes the old label most of its references voted for, strongest claims
// first, so that one stray vote cannot take an index a well-supported label needs.
bool Aligner::AssignVoted(GrowableArray<Vote> &votes, ReferenceKind kind, size_t *assigned)
{
    // By address, not by where the labels happen to sit in memory: the order decides which
    // of two equally supported claims wins, and the heap's layout differs from run to run.
    std::sort(votes.begin(), votes.end(), [](const Vote &a, const Vote &b) {
        return a.newLabel->rva != b.newLabel->rva ? a.newLabel->rva < b.newLabel->rva
                                                  : a.oldLabel->rva < b.oldLabel->rva;
    });
    // The best-supported old label for one new label, with its number of votes.
    struct Claim {
        size_t votes;
        Vote vote;
    };
    GrowableArray<Claim> claims;
    // Votes for one new label lie together after the sort. Example: old A, A, B, B, B gives runs
    // of 2 and 3, so B wins with 3. On a tie the earlier run, with the lower old address, wins
    // because only a strictly longer run replaces it.
    for (size_t i = 0; i < votes.Size();) {
        Claim best{0, votes[i]};
        size_t j = i;
        while (j < votes.Size() && votes[j].newLabel == votes[i].newLabel) {
            size_t k = j;
            while (k < votes.Size() && votes[k].newLabel == votes[j].newLabel
                   && votes[k].oldLabel == votes[j].oldLabel)
                ++k;
            if (k - j > best.votes)
                best = Claim{k - j, votes[j]};
            j = k;
        }
        if (!claims.Push(best))
            return false;
        i = j;
    }
    votes.Clear();
    // Stable, so claims with equal votes keep the new-address order set above.
    std::stable_sort(claims.begin(), claims.end(),
                     [](const Claim &a, const Claim &b) { return a.votes > b.votes; });
    for (const Claim &claim : claims) {
        if (m_Taken.TryTake(kind, claim.vote.newLabel, claim.vote.oldLabel)) {
            ++*assigned;
            // Each accepted pair becomes an anchor too, at the labels' own addresses, so
            // AssignShifted can shift from it.
            if (!m_Anchors.Push(Anchor{claim.vote.newLabel->rva, claim.vote.oldLabel->rva}))
                return false;
        }
    }
    return true;
}

const Label *Aligner::ShiftedCounterpart(const Label *label, LabelMap &oldLabels, size_t anchor)
{
    // Out of range covers SIZE_MAX, used when no anchor lies below, and the end of the array.
    if (anchor >= m_Anchors.Size())
        return nullptr;
    const Anchor &a = m_Anchors[anchor];
    // Unsigned wraparound carries negative shifts. Example: an anchor at new 0x2000 and old 0x1F00
    // maps a label at 0x2010 to 0x1F10.
    return oldLabels.Find(label->rva + (a.oldRva - a.newRva));
}

size_t Aligner::AssignShifted(LabelMap &newLabels, LabelMap &oldLabels, ReferenceKind kind)
{
    size_t assigned = 0;
    for (Label *label : newLabels) {
        if (label->index != -1)
            continue;
        // Needs m_Anchors sorted by newRva; `above` is the first anchor at or past the label.
        const Anchor *above = std::lower_bound(
            m_Anchors.begin(), m_Anchors.end(), label->rva,
            [](const Anchor &a, uint32_t rva) { return a.newRva < rva; });
        const size_t upper = static_cast<size_t>(above - m_Anchors.begin());
        // The anchor just below is tried first, then the one at or above, and the first
        // counterpart still free wins.
        const size_t candidates[2] = {upper == 0 ? SIZE_MAX : upper - 1, upper};
        for (size_t anchor : candidates) {
            const Label *counterpart = ShiftedCounterpart(label, oldLabels, anchor);
            if (counterpart && m_Taken.TryTake(kind, label, counterpart)) {
                ++assigned;
                break;
            }
        }
    }
    return assigned;
}

bool Aligner::Run(AlignmentCounts *counts)
{
    {
        // The views live only in this scope, so their sites and tokens are released before the
        // assignment starts.
        ProgramView oldView, newView;
        if (!oldView.Build(*m_Old) || !oldView.ComputeKeys() || !newView.Build(*m_New)
            || !newView.ComputeKeys() || !MatchSites(oldView, newView))
            return false;
    }
    LabelMap &newAbs32 = m_New->Abs32Labels();
    LabelMap &newRel32 = m_New->Rel32Labels();
    // Both assignment steps take only new labels whose index is -1, and they rely on this
    // clearing.
    ClearLabelIndexes(&newAbs32);
    ClearLabelIndexes(&newRel32);
    if (!m_Taken.Init(m_Old->Abs32Labels(), m_Old->Rel32Labels()))
        return false;
    if (!AssignVoted(m_Abs32Votes, Abs32Reference, &counts->voted)
        || !AssignVoted(m_Rel32Votes, Rel32Reference, &counts->voted))
        return false;
    // The anchors are sorted only after both AssignVoted calls, because those calls add anchors of
    // their own.
    std::sort(m_Anchors.begin(), m_Anchors.end(),
              [](const Anchor &a, const Anchor &b) { return a.newRva < b.newRva; });
    counts->shifted += AssignShifted(newAbs32, m_Old->Abs32Labels(), Abs32Reference);
    counts->shifted += AssignShifted(newRel32, m_Old->Rel32Labels(), Rel32Reference);
    // The counts are added to rather than set, so one AlignmentCounts can total several calls.
    counts->labels += newAbs32.Size() + newRel32.Size();
    return FillLabelIndexes(&newAbs32) && FillLabelIndexes(&newRel32);
}

} // namespace

bool AlignLabels(ParsedProgram *oldProgram, ParsedProgram *newProgram, AlignmentCounts *counts)
{
    AlignmentCounts scratch;
    Aligner aligner(oldProgram, newProgram);
    // A local scratch stands in when the caller wants no counts, so Run can always write through
    // the pointer.
    return aligner.Run(counts ? counts : &scratch);
}

} // namespace vxpatch
