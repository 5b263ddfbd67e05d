// Arbitrary bytes through the string reader: a tree or an error with a
// message, nothing else; the tree is walked and released.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"
#include "xml/xml_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        quarvel::TXMLStringReader reader(std::string(reinterpret_cast<const char*>(data), size));
        const auto root = reader.GetRootNode();
        if (!root) return 0;
        std::vector<const quarvel::TXMLNode*> pending{root.get()};
        while (!pending.empty()) {
            const quarvel::TXMLNode* node = pending.back();
            pending.pop_back();
            const quarvel::TStringDictionary& properties = node->Properties();
            for (int i = 0; i < properties.Count(); ++i) {
                const std::string& key = properties.Key(i);
                if (properties.Value(i) != node->GetProperty(key)) __builtin_trap();
                node->GetPropertyAsBoolean(key);
                try {
                    node->GetPropertyAsInteger(key);
                } catch (const quarvel::Error&) {
                }
                try {
                    node->GetPropertyAsFloat(key);
                } catch (const quarvel::Error&) {
                }
            }
            for (int i = 0; i < node->ChildCount(); ++i) pending.push_back(node->Child(i));
        }
    } catch (const quarvel::Error&) {
    }
    return 0;
}
