#include "cli/CliArguments.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <utility>

#include "platform/text/Translate.h"

namespace {

constexpr CCliOption kHelpOption{"--help", false};
constexpr char kEndOfOptions[] = "--";

const CCliOption* FindOption(std::span<const CCliOption> options, std::string_view name) {
    if (name == kHelpOption.m_name) {
        return &kHelpOption;
    }
    const auto found =
        std::find_if(options.begin(), options.end(),
                     [name](const CCliOption& option) { return name == option.m_name; });
    return found == options.end() ? nullptr : &*found;
}

// The arguments as CLI11 is to read them: "--name=value" of an option that
// takes a value becomes "--name" "value", so that an empty value after '='
// stays a value rather than taking the next argument. A failure naming the
// flag for a flag given a value.
CStatus SplitInlineValues(std::span<const std::string> args, std::span<const CCliOption> options,
                          std::vector<std::string>& out) {
    bool optionsEnded = false;
    for (const std::string& arg : args) {
        const std::size_t equals = arg.find('=');
        if (optionsEnded || arg.rfind("--", 0) != 0 || equals == std::string::npos) {
            optionsEnded = optionsEnded || arg == kEndOfOptions;
            out.push_back(arg);
            continue;
        }
        const std::string name = arg.substr(0, equals);
        const CCliOption* option = FindOption(options, name);
        if (!option) {
            out.push_back(arg);  // CLI11 lists it as unknown
        } else if (!option->m_takesValue) {
            return Fail(TrFormat("option {1} takes no value", {name}));
        } else {
            out.push_back(name);
            out.push_back(arg.substr(equals + 1));
        }
    }
    return {};
}

// The message for a value missing at the end, the one mismatch CLI11 can
// still find once inline values are split off (an option always takes the
// next argument as its value).
std::string MissingValueText(const std::vector<std::string>& args,
                             std::span<const CCliOption> options, const CLI::Error& error) {
    if (!args.empty()) {
        const CCliOption* option = FindOption(options, args.back());
        if (option && option->m_takesValue) {
            return TrFormat("option {1} needs a value", {args.back()});
        }
    }
    return error.what();
}

}  // namespace

CStatus CCliArguments::Parse(std::span<const std::string> args,
                             std::span<const CCliOption> options) {
    m_options.clear();
    m_positionals.clear();

    std::vector<std::string> words;
    PRAVOLY_RETURN_IF_FAILED(SplitInlineValues(args, options, words));

    CLI::App app;
    // --help is one of our options: its text is the command's own.
    app.set_help_flag();
    // Unknown options are collected rather than thrown, so that the message
    // can name the first of them.
    app.allow_extras();
    std::vector<std::pair<const CCliOption*, CLI::Option*>> parsed;
    const auto add = [&](const CCliOption& option) {
        const std::string_view name = option.m_name;
        const std::string names = name == kHelpOption.m_name ? "-h,--help" : std::string(name);
        // Every occurrence is kept, so that a repeated option can be refused.
        CLI::Option* added = option.m_takesValue ? app.add_option(names) : app.add_flag(names);
        added->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        parsed.emplace_back(&option, added);
    };
    add(kHelpOption);
    for (const CCliOption& option : options) {
        add(option);
    }
    app.add_option("positionals", m_positionals);

    try {
        // CLI11 reads a vector of arguments from its back.
        std::vector<std::string> reversed(words.rbegin(), words.rend());
        app.parse(reversed);
    } catch (const CLI::ArgumentMismatch& mismatch) {
        return Fail(MissingValueText(words, options, mismatch));
    } catch (const CLI::Error& other) {
        return Fail(other.what());
    }

    for (const std::string& extra : app.remaining()) {
        if (extra != kEndOfOptions) {
            return Fail(TrFormat("unknown option {1}", {extra.substr(0, extra.find('='))}));
        }
    }
    for (const auto& [option, result] : parsed) {
        if (result->count() > 1) {
            return Fail(TrFormat("option {1} given twice", {option->m_name}));
        }
        if (result->count() == 1) {
            m_options.emplace(option->m_name,
                              option->m_takesValue ? result->results().front() : std::string());
        }
    }
    return {};
}

bool CCliArguments::Has(std::string_view name) const {
    return m_options.find(name) != m_options.end();
}

std::string CCliArguments::Value(std::string_view name, const std::string& def) const {
    const auto found = m_options.find(name);
    return found == m_options.end() ? def : found->second;
}
