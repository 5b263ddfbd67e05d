/*
 * Reads the words after a subcommand from left to right and sorts them into option values and
 * operands. Each option is looked up in specs_ and stored under its long name whichever way it was
 * typed, so a repeat overwrites the earlier value. The first usage error stops the pass, and what
 * was read before it stays in parsed.
 */
#include "quarvel/command_line.h"

namespace quarvel::cli {

const OptionSpec* OptionParser::FindLong(const std::string& name) const {
    for (const OptionSpec& spec : specs_) {
        if (spec.longName == name) return &spec;
    }
    return nullptr;
}

const OptionSpec* OptionParser::FindShort(char name) const {
    for (const OptionSpec& spec : specs_) {
        // Zero marks an option without a short form, so a zero character in a word must not match
        // it.
        if (spec.shortName != 0 && spec.shortName == name) return &spec;
    }
    return nullptr;
}

bool OptionParser::Parse(const std::vector<std::string>& args, ParsedOptions& parsed, std::string& error) const {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            parsed.operands_.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg[1] == '-') {
            const std::size_t equals = arg.find('=');
            // Only the first '=' splits: in "--output=a=b" it stands at 8, so the name is the 6
            // characters from 2 and the value is "a=b".
            const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const OptionSpec* spec = FindLong(name);
            if (spec == nullptr) {
                error = "unknown option '--" + name + "'";
                return false;
            }
            if (!spec->takesValue) {
                if (equals != std::string::npos) {
                    error = "option '--" + name + "' takes no value";
                    return false;
                }
                parsed.values_[name] = "";
            } else if (equals != std::string::npos) {
                parsed.values_[name] = arg.substr(equals + 1);
            } else if (i + 1 < args.size()) {
                // The next word is taken whatever it looks like, even "--", and ++i keeps the loop
                // from reading it again.
                parsed.values_[name] = args[++i];
            } else {
                error = "option '--" + name + "' needs a value";
                return false;
            }
            continue;
        }
        // One or more short options; one that takes a value takes the rest
        // of the word, or the next word.
        for (std::size_t k = 1; k < arg.size(); ++k) {
            const OptionSpec* spec = FindShort(arg[k]);
            if (spec == nullptr) {
                error = std::string("unknown option '-") + arg[k] + "'";
                return false;
            }
            if (!spec->takesValue) {
                parsed.values_[spec->longName] = "";
                continue;
            }
            if (k + 1 < arg.size()) {
                // In "-voFILE", with v a flag, o is reached at k = 2 and takes "FILE"; an '=' here
                // would be part of the value.
                parsed.values_[spec->longName] = arg.substr(k + 1);
            } else if (i + 1 < args.size()) {
                parsed.values_[spec->longName] = args[++i];
            } else {
                error = std::string("option '-") + arg[k] + "' needs a value";
                return false;
            }
            break;
        }
    }
    return true;
}

}  // namespace quarvel::cli
