#pragma once
// The arguments of one subcommand: options ("--name value", "--name=value"
// or a bare "--name" flag) and positional arguments in any order. "--" ends
// the options; everything after it is positional. "-h" is "--help".
//
// CLI11 does the parsing; this class keeps the commands' own view of the
// result (names with their dashes, values as text, the positionals in order)
// and the messages of pravoly-cli for arguments it refuses.

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/Status.h"

// One option a subcommand accepts.
struct CCliOption {
    const char* m_name;  // with its leading dashes: "--out"
    bool m_takesValue;   // "--out DIR" rather than a flag
};

class CCliArguments {
public:
    // Parses args against options ("--help" is always accepted). A failure
    // naming the argument at fault for an unknown option, an option given
    // twice, a value missing at the end or a value given to a flag. The value
    // of an option is the next argument whatever it looks like ("--suffix
    // -v2"), or what follows '=' ("--suffix=").
    [[nodiscard]] CStatus Parse(std::span<const std::string> args,
                                std::span<const CCliOption> options);

    // Whether the option was given.
    bool Has(std::string_view name) const;
    // The option's value, or def when it was not given.
    std::string Value(std::string_view name, const std::string& def = {}) const;
    // The positional arguments in the order given.
    const std::vector<std::string>& Positionals() const { return m_positionals; }

private:
    std::map<std::string, std::string, std::less<>> m_options;
    std::vector<std::string> m_positionals;
};
