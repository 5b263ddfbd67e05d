// The options of one subcommand, written the ways people type them:
// "--output FILE", "--output=FILE", "-o FILE", "-oFILE", grouped flags
// ("-vq"), and "--" ending the options (everything after it is an operand,
// even when it starts with "-"). A lone "-" is an operand.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace quarvel::cli {

struct OptionSpec {
    std::string longName;  // without "--"
    char shortName = 0;    // 0: none
    bool takesValue = false;
};

class ParsedOptions {
public:
    bool Has(const std::string& longName) const { return values_.count(longName) != 0; }
    // The last value given (options may repeat; the last one counts).
    const std::string& Value(const std::string& longName) const { return values_.at(longName); }
    const std::vector<std::string>& Operands() const { return operands_; }

private:
    friend class OptionParser;
    std::map<std::string, std::string> values_;
    std::vector<std::string> operands_;
};

class OptionParser {
public:
    explicit OptionParser(std::vector<OptionSpec> specs) : specs_(std::move(specs)) {}

    // Parses args; on a usage error returns false and sets error to the
    // message ("unknown option '--x'", "option '--output' needs a value",
    // "option '--all' takes no value").
    bool Parse(const std::vector<std::string>& args, ParsedOptions& parsed, std::string& error) const;

private:
    const OptionSpec* FindLong(const std::string& name) const;
    const OptionSpec* FindShort(char name) const;

    std::vector<OptionSpec> specs_;
};

}  // namespace quarvel::cli
