#pragma once
// Builds one JSON text (RFC 8259) on a single line. Strings are given as
// UTF-8 and written with '"', '\' and the control characters escaped; a
// malformed UTF-8 sequence is written as U+FFFD, so the output is always
// valid UTF-8. Numbers are written the same way whatever the locale.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CJsonWriter {
public:
    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // The name of the next member of the current object.
    void Key(std::string_view utf8);

    void String(std::string_view utf8);
    void Number(std::uint64_t value);
    // Written with the given number of digits after the point.
    void Number(double value, int decimals);
    void Bool(bool value);
    void Null();

    // The text written so far.
    const std::string& Text() const { return m_text; }

    // The JSON string literal of utf8, quotes included.
    static std::string Quote(std::string_view utf8);

private:
    // Writes the comma that separates values in an array or members.
    void BeforeValue();

    std::string m_text;
    std::vector<bool> m_firstInScope;  // one entry per open object or array
    bool m_afterKey = false;
};
