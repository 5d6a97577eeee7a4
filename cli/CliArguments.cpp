#include "CliArguments.h"

namespace {

const CCliOption kHelpOption{"--help", false};

const CCliOption* FindOption(std::span<const CCliOption> options, std::string_view name) {
    if (name == kHelpOption.m_name) {
        return &kHelpOption;
    }
    for (const CCliOption& option : options) {
        if (name == option.m_name) {
            return &option;
        }
    }
    return nullptr;
}

}  // namespace

bool CCliArguments::Parse(std::span<const std::string> args, std::span<const CCliOption> options,
                          std::string& error) {
    m_options.clear();
    m_positionals.clear();
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is an ordinary argument (a file of that name).
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            m_positionals.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg == "-h" ? std::string(kHelpOption.m_name) : arg;
        std::string value;
        bool hasInlineValue = false;
        if (const std::size_t equals = name.find('='); equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
            hasInlineValue = true;
        }
        const CCliOption* option = FindOption(options, name);
        if (!option) {
            error = "unknown option " + name;
            return false;
        }
        if (m_options.count(name)) {
            error = "option " + name + " given twice";
            return false;
        }
        if (option->m_takesValue && !hasInlineValue) {
            if (i + 1 >= args.size()) {
                error = "option " + name + " needs a value";
                return false;
            }
            value = args[++i];
        } else if (!option->m_takesValue && hasInlineValue) {
            error = "option " + name + " takes no value";
            return false;
        }
        m_options.emplace(std::move(name), std::move(value));
    }
    return true;
}

bool CCliArguments::Has(std::string_view name) const {
    return m_options.find(name) != m_options.end();
}

std::string CCliArguments::Value(std::string_view name, const std::string& def) const {
    const auto found = m_options.find(name);
    return found == m_options.end() ? def : found->second;
}
