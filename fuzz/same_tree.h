// Whether two node trees hold the same names, attributes in order, texts and
// children; and, when asked, the same positions.
#pragma once

#include <utility>
#include <vector>

#include "xml/xml_reader.h"

namespace fuzz_support {

// Walks both trees in step from one explicit stack of node pairs, so deep nesting does not use up
// the call stack, and stops at the first pair that differs.
enum class Positions { Ignored, Compared };

inline bool SameTree(const quarvel::TXMLNode& a, const quarvel::TXMLNode& b, Positions positions) {
    std::vector<std::pair<const quarvel::TXMLNode*, const quarvel::TXMLNode*>> pending{{&a, &b}};
    while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        if (x->Name() != y->Name() || x->Text() != y->Text() || x->ChildCount() != y->ChildCount()) return false;
        if (positions == Positions::Compared && x->Position() != y->Position()) return false;
        // Without equal counts the loop below could index past the end of y's attributes, or miss
        // extra ones there.
        if (x->Properties().Count() != y->Properties().Count()) return false;
        for (int i = 0; i < x->Properties().Count(); ++i) {
            if (x->Properties().Key(i) != y->Properties().Key(i)) return false;
            if (x->Properties().Value(i) != y->Properties().Value(i)) return false;
        }
        // The child counts matched above, so each child of x has a partner in y; the last pair
        // pushed is compared first, which does not change the result.
        for (int i = 0; i < x->ChildCount(); ++i) pending.emplace_back(x->Child(i), y->Child(i));
    }
    return true;
}

}  // namespace fuzz_support
