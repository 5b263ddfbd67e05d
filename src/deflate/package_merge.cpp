// Package-merge (Larmore and Hirschberg): the leaves sorted by weight form the
// list of the deepest level; each of maxLength - 1 rounds pairs up the current
// list into packages and merges them back with the leaves. The first 2n - 2
// items of the last list are the cheapest coins that pay for a complete code;
// a symbol's code length is the number of those items it appears in.
//
// The order of equal weights decides which symbols end up deeper, so the sort
// below is one fixed quicksort, not std::sort.
#include "deflate/package_merge.h"

#include <algorithm>
#include <cstring>

#include "deflate/deflate_base.h"

namespace quarvel {

namespace {

constexpr int kMaxSymbols = 286;

struct PmNode {
    std::uint64_t weight;  // 64 bits: package sums never wrap
    std::uint32_t count;   // leaf: the code length being built; package: 0
    PmNode* left;          // leaf: null
    union {
        std::uint32_t symbol;  // leaf
        PmNode* right;         // package
    };
};

// Hoare partition around the middle element; recursion on the left part,
// iteration on the right.
void SortByWeight(PmNode** items, int lo, int hi) {
    while (lo < hi) {
        const std::uint64_t pivot = items[(lo + hi) / 2]->weight;
        int i = lo - 1;
        int j = hi + 1;
        for (;;) {
            do --j;
            while (pivot < items[j]->weight);
            do ++i;
            while (pivot > items[i]->weight);
            if (j <= i) break;
            std::swap(items[i], items[j]);
        }
        if (j > lo) SortByWeight(items, lo, j);
        lo = j + 1;
    }
}

void CountLeaves(PmNode* node) {
    while (node->left != nullptr) {
        CountLeaves(node->left);
        node = node->right;
    }
    ++node->count;
}

}  // namespace

void GenerateCodeLengths(int maxLength, const std::uint32_t* weights, int count, std::uint8_t* lengths,
                         int start) {
    DeflateCheck(maxLength >= 1 && maxLength <= 15,
                 "GenerateCodeLengths: the maximum code length should be in the range 1..15");
    DeflateCheck(count >= 1 && count <= kMaxSymbols, "GenerateCodeLengths: the weight array must have 1..286 elements");
    DeflateCheck(count < (1 << maxLength), "GenerateCodeLengths: the package-merge algorithm should always be feasible");

    std::memset(lengths + start, 0, static_cast<std::size_t>(count));
    TNodeManager pool(sizeof(PmNode));

    PmNode* leaves[kMaxSymbols];
    int n = 0;
    for (int s = 0; s < count; ++s) {
        if (weights[s] == 0) continue;
        auto* leaf = static_cast<PmNode*>(pool.AllocNode());
        leaf->weight = weights[s];
        leaf->count = 1;
        leaf->left = nullptr;
        leaf->symbol = static_cast<std::uint32_t>(s);
        leaves[n++] = leaf;
    }
    if (n < 2) {
        lengths[start + (n == 0 ? 0 : static_cast<int>(leaves[0]->symbol))] = 1;
        return;
    }

    SortByWeight(leaves, 0, n - 1);

    PmNode* listA[2 * kMaxSymbols];
    PmNode* listB[2 * kMaxSymbols];
    PmNode** list = listA;
    PmNode** next = listB;
    std::copy(leaves, leaves + n, list);
    int size = n;
    for (int round = 1; round < maxLength; ++round) {
        PmNode* packages[kMaxSymbols];
        const int packageCount = size / 2;
        for (int k = 0; k < packageCount; ++k) {
            auto* package = static_cast<PmNode*>(pool.AllocNode());
            package->weight = list[2 * k]->weight + list[2 * k + 1]->weight;
            package->count = 0;
            package->left = list[2 * k];
            package->right = list[2 * k + 1];
            packages[k] = package;
        }
        int i = 0;
        int k = 0;
        int out = 0;
        while (i < n || k < packageCount) {
            if (k == packageCount || (i < n && leaves[i]->weight <= packages[k]->weight))
                next[out++] = leaves[i++];
            else
                next[out++] = packages[k++];
        }
        std::swap(list, next);
        size = out;
    }

    const int chosen = std::min(size, 2 * n - 2);
    for (int k = 0; k < chosen; ++k)
        if (list[k]->left != nullptr) CountLeaves(list[k]);
    for (int k = 0; k < n; ++k) lengths[start + static_cast<int>(leaves[k]->symbol)] = static_cast<std::uint8_t>(leaves[k]->count);
}

}  // namespace quarvel
