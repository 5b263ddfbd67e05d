/*
 * Translates words to ordinals by linear search and ordinals back to words by indexing, both
 * against whichever table the caller passes.
 */
#include "scene/scene_constants.h"

#include "platform/error.h"

namespace quarvel {

int IndexOfName(std::span<const std::string_view> table, std::string_view text) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i] == text) return static_cast<int>(i);
    }
    return -1;
}

std::string_view NameOf(std::span<const std::string_view> table, std::size_t ordinal) {
    // The ordinal is unsigned, so a negative value converted to it is also caught here.
    if (ordinal >= table.size()) throw Error(Format("Enumeration value %d has no name", static_cast<int>(ordinal)));
    return table[ordinal];
}

}  // namespace quarvel
