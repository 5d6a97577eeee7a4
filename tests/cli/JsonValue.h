#pragma once
// A strict reader of one JSON text (RFC 8259), for checking what
// pravoly-cli prints: anything that is not exactly one valid JSON value,
// with nothing but white space around it, is refused.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CJsonValue {
public:
    enum class Type { Null, Bool, Number, String, Array, Object };

    // Reads text; false (value unspecified) when it is not valid JSON.
    [[nodiscard]] static bool Parse(const std::string& text, CJsonValue& value);

    Type GetType() const { return m_type; }
    bool IsObject() const { return m_type == Type::Object; }
    bool Has(const std::string& key) const { return m_members.count(key) != 0; }
    // The member of an object; a Null value when there is none.
    const CJsonValue& operator[](const std::string& key) const;
    // The element of an array; a Null value when out of range.
    const CJsonValue& operator[](std::size_t index) const;
    std::size_t Size() const { return m_elements.size(); }

    bool AsBool() const { return m_bool; }
    double AsNumber() const { return m_number; }
    // The string's value in UTF-8, escapes decoded.
    const std::string& AsString() const { return m_string; }

private:
    friend class CJsonParser;

    Type m_type = Type::Null;
    bool m_bool = false;
    double m_number = 0;
    std::string m_string;
    std::vector<CJsonValue> m_elements;
    std::map<std::string, CJsonValue> m_members;
};
