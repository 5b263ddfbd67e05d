// Package-merge (Larmore and Hirschberg): the leaves sorted by weight form the
// list of the deepest level; each of maxLength - 1 rounds pairs up the current
// list into packages and merges them back with the leaves. The first 2n - 2
// items of the last list are the cheapest coins that pay for a complete code;
// a symbol's code length is the number of those items it appears in.
//
// The order of equal weights decides which symbols end up deeper, so the sort
// below is one fixed quicksort, not std::sort, and a leaf goes before a
// package of the same weight in every merge.
//
// No package is built as a node. A package of a list is a pair of neighbours
// of the list before, and the packages of a list keep their order in the
// next one, so the chosen items of a list are a prefix of it, and the items
// they contain are a prefix of the list before: twice as long as the number
// of packages in the chosen prefix. Within a list the leaves keep their
// sorted order too, so a leaf is in a chosen prefix exactly when its sorted
// index is below the number of leaves in that prefix. Each list is kept as its
// weights and how many leaves each of its prefixes holds; the lengths follow from the
// chosen prefix of each list, from the last one back.
//
// Most codes are found without the lists. The list F that the merge of the
// leaves with F's own packages gives back (F = merge(leaves, pairs of F)) is
// the Huffman merge order: 2n - 1 items, each item either the next leaf or
// the sum of the next two unpaired items, the leaf first on a tie. Call an
// item's height 0 for a leaf and one more than its higher half for a package.
// By induction on the level, list l agrees with F, item by item, on F's
// longest prefix of items of height at most l: the packages there are sums of
// items of height l - 1 at most, which list l - 1 holds alike; every list is
// pointwise no lighter than F (list 0 is the leaves alone, and merging in
// lighter packages can only make the k-th item lighter), so where F takes a
// leaf before its next package, list l takes it too. When the tree of F is no
// deeper than maxLength, every chosen prefix lies within that agreement: the
// chosen prefix of level maxLength - 1 - j is F's items at depth j + 1 and
// more, of height maxLength - 1 - j at most. So the merge then gives each leaf
// its depth in the tree of F, which is what the Huffman pass computes; only a
// deeper tree needs the lists.
#include "deflate/package_merge.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "deflate/deflate_base.h"

namespace quarvel {

namespace {

constexpr int kMaxSymbols = 286;
constexpr int kMaxLists = 15;

// Eight bytes, so that the sort's swaps move one word.
struct Leaf {
    std::uint32_t weight;
    std::uint32_t symbol;
};

// Hoare partition around the middle element; recursion on the left part,
// iteration on the right.
void SortByWeight(Leaf* items, int lo, int hi) {
    while (lo < hi) {
        // Two items: the partition swaps them when the second weighs no
        // more than the first (equal ones too), and that is all it does.
        // Done here without its scans, whose ends miss often.
        if (hi - lo == 1) {
            const Leaf first = items[lo];
            const Leaf second = items[hi];
            const bool swap = second.weight <= first.weight;
            items[lo] = swap ? second : first;
            items[hi] = swap ? first : second;
            return;
        }
        const std::uint32_t pivot = items[(lo + hi) / 2].weight;
        int i = lo - 1;
        int j = hi + 1;
        for (;;) {
            do --j;
            while (pivot < items[j].weight);
            do ++i;
            while (pivot > items[i].weight);
            if (j <= i) break;
            std::swap(items[i], items[j]);
        }
        if (j > lo) SortByWeight(items, lo, j);
        lo = j + 1;
    }
}

// The code lengths of the n >= 2 sorted leaves by the lists of the merge.
void MergeLists(const Leaf* leaves, int n, int maxLength, std::uint8_t* length) {
    // The lists, the deepest first: the weight of each item (64 bits, so that
    // package sums never wrap) and, for every prefix of a list, how many of
    // its items are leaves. After the last leaf and the last package comes a
    // weight above any sum, so that the merge needs no test for either
    // running out.
    constexpr std::uint64_t kBeyond = ~std::uint64_t{0};
    std::uint64_t leafWeights[kMaxSymbols + 1];
    std::uint64_t weightsA[2 * kMaxSymbols + 2];
    std::uint64_t weightsB[2 * kMaxSymbols + 2];
    std::uint16_t leavesBefore[kMaxLists][2 * kMaxSymbols + 1];
    int sizes[kMaxLists];
    std::uint64_t* list = weightsA;
    std::uint64_t* next = weightsB;
    for (int i = 0; i < n; ++i) {
        leafWeights[i] = leaves[i].weight;
        list[i] = leaves[i].weight;
    }
    for (int i = 0; i <= n; ++i) leavesBefore[0][i] = static_cast<std::uint16_t>(i);
    leafWeights[n] = kBeyond;
    sizes[0] = n;
    // Once a list comes out as the one before (its packaged items and its
    // leaves alike), every later list would too: the lists from built on
    // are all the last one built.
    int built = maxLength - 1;
    for (int level = 1; level < maxLength; ++level) {
        const int packageCount = sizes[level - 1] / 2;
        list[2 * packageCount] = kBeyond;
        list[2 * packageCount + 1] = 0;
        const int size = n + packageCount;
        std::uint16_t* const before = leavesBefore[level];
        before[0] = 0;
        // Without a branch: which of the two comes next is as good as random.
        int i = 0;
        int k = 0;
        for (int out = 0; out < size; ++out) {
            const std::uint64_t leaf = leafWeights[i];
            const std::uint64_t package = list[2 * k] + list[2 * k + 1];
            const bool takeLeaf = leaf <= package;
            next[out] = takeLeaf ? leaf : package;
            i += takeLeaf ? 1 : 0;
            k += takeLeaf ? 0 : 1;
            before[out + 1] = static_cast<std::uint16_t>(i);
        }
        sizes[level] = size;
        std::swap(list, next);
        // (next is now the list before, less its last two items.)
        if (size == sizes[level - 1] &&
            std::memcmp(list, next, sizeof(std::uint64_t) * static_cast<std::size_t>(2 * packageCount)) == 0 &&
            std::memcmp(before, leavesBefore[level - 1], sizeof(std::uint16_t) * static_cast<std::size_t>(size + 1)) == 0) {
            built = level;
            break;
        }
    }

    // From the chosen prefix of the last list back to the first: the leaves
    // of a prefix below the last list each gain one length.
    std::fill_n(length, n, std::uint8_t{1});
    int chosen = std::min(sizes[built], 2 * n - 2);
    for (int level = maxLength - 1; level >= 0; --level) {
        const int leavesChosen = leavesBefore[std::min(level, built)][chosen];
        if (level < maxLength - 1)
            for (int i = 0; i < leavesChosen; ++i) ++length[i];
        chosen = 2 * (chosen - leavesChosen);
    }
}

// The depth of each of the n >= 2 sorted leaves in the tree of F, or false
// when that tree is deeper than maxLength.
bool HuffmanDepths(const Leaf* leaves, int n, int maxLength, std::uint8_t* length) {
    // Package k is items 2k and 2k + 1 of F. Before item 2k + 1 is made, the
    // item read in its place is kUnmade, so that the package is not taken
    // yet (it cannot be: it would weigh more than its own half); with 64-bit
    // sums of 32-bit weights, kUnmade plus any item stays below the leaves'
    // end mark.
    constexpr std::uint64_t kUnmade = std::uint64_t{1} << 62;
    constexpr std::uint64_t kBeyond = ~std::uint64_t{0};
    std::uint64_t leafWeights[kMaxSymbols + 1];
    for (int i = 0; i < n; ++i) leafWeights[i] = leaves[i].weight;
    leafWeights[n] = kBeyond;
    std::uint64_t items[2 * kMaxSymbols];
    // Where in F each package and each leaf went. Both places are written at
    // every step, the one not taken with a value that a later step replaces
    // (or, past the last one, that nobody reads).
    std::uint16_t packageAt[kMaxSymbols + 1];
    std::uint16_t leafAt[kMaxSymbols + 1];
    const int size = 2 * n - 1;
    items[0] = kUnmade;
    items[1] = kUnmade;
    int i = 0;
    int k = 0;
    for (int out = 0; out < size; ++out) {
        const std::uint64_t leaf = leafWeights[i];
        const std::uint64_t package = items[2 * k] + items[2 * k + 1];
        // Without a branch, as in the merge of the lists.
        const bool takeLeaf = leaf <= package;
        items[out] = takeLeaf ? leaf : package;
        items[out + 1] = kUnmade;
        leafAt[i] = static_cast<std::uint16_t>(out);
        packageAt[k] = static_cast<std::uint16_t>(out);
        i += takeLeaf ? 1 : 0;
        k += takeLeaf ? 0 : 1;
    }
    // Depths from the root (the last item) down: item j is in package j / 2.
    std::uint8_t depth[2 * kMaxSymbols];
    depth[size - 1] = 0;
    int deepest = 0;
    for (int j = size - 2; j >= 0; --j) {
        depth[j] = static_cast<std::uint8_t>(depth[packageAt[j / 2]] + 1);
        deepest = std::max<int>(deepest, depth[j]);
    }
    if (deepest > maxLength) return false;
    for (int l = 0; l < n; ++l) length[l] = depth[leafAt[l]];
    return true;
}

void GenerateCodeLengthsWith(int maxLength, const std::uint32_t* weights, int count, std::uint8_t* lengths, int start,
                             bool mergeOnly) {
    DeflateCheck(maxLength >= 1 && maxLength <= 15,
                 "GenerateCodeLengths: the maximum code length should be in the range 1..15");
    DeflateCheck(count >= 1 && count <= kMaxSymbols, "GenerateCodeLengths: the weight array must have 1..286 elements");
    DeflateCheck(count < (1 << maxLength), "GenerateCodeLengths: the package-merge algorithm should always be feasible");

    std::memset(lengths + start, 0, static_cast<std::size_t>(count));
    Leaf leaves[kMaxSymbols];
    int n = 0;
    // Every symbol is written and only the used ones kept, without a branch:
    // used and unused symbols alternate unpredictably in small blocks. Four
    // unused ones in a row (text leaves long stretches of them) are passed
    // with one test.
    int s = 0;
    for (; s + 4 <= count; s += 4) {
        if ((weights[s] | weights[s + 1] | weights[s + 2] | weights[s + 3]) == 0) continue;
        for (int k = s; k < s + 4; ++k) {
            leaves[n] = {weights[k], static_cast<std::uint32_t>(k)};
            n += weights[k] != 0 ? 1 : 0;
        }
    }
    for (; s < count; ++s) {
        leaves[n] = {weights[s], static_cast<std::uint32_t>(s)};
        n += weights[s] != 0 ? 1 : 0;
    }
    if (n < 2) {
        lengths[start + (n == 0 ? 0 : static_cast<int>(leaves[0].symbol))] = 1;
        return;
    }
    SortByWeight(leaves, 0, n - 1);

    std::uint8_t length[kMaxSymbols];
    if (mergeOnly || !HuffmanDepths(leaves, n, maxLength, length)) MergeLists(leaves, n, maxLength, length);
    for (int i = 0; i < n; ++i) lengths[start + static_cast<int>(leaves[i].symbol)] = length[i];
}

}  // namespace

void GenerateCodeLengths(int maxLength, const std::uint32_t* weights, int count, std::uint8_t* lengths,
                         int start) {
    GenerateCodeLengthsWith(maxLength, weights, count, lengths, start, false);
}

void GenerateCodeLengthsByMerge(int maxLength, const std::uint32_t* weights, int count, std::uint8_t* lengths,
                                int start) {
    GenerateCodeLengthsWith(maxLength, weights, count, lengths, start, true);
}

}  // namespace quarvel
