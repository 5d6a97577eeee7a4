#pragma once
// A pull reader for the small subset of XML that headers are written in:
// elements with attributes, character data, the five predefined entities and
// character references. Comments, CDATA sections, processing instructions,
// XML declarations and document type declarations are refused, so no entity
// can expand and nothing is fetched. The reader keeps no stack and never
// recurses; its caller walks the fixed structure of the header and bounds
// the depth. Line ends and attribute white space are normalised as XML
// prescribes, so values read the same as through a general parser.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "rights/RightsErrors.h"

enum class XmlTokenKind { StartTag, EndTag, Text, End };

struct CXmlAttribute {
    std::u16string name;
    std::u16string value;
};

// One step of the document. For an empty-element tag (<A/>) the reader gives
// a StartTag and then an EndTag of the same name.
struct CXmlToken {
    XmlTokenKind kind = XmlTokenKind::End;
    std::u16string name;                    // tags
    std::vector<CXmlAttribute> attributes;  // start tags
    std::u16string text;                    // character data, entities resolved
    bool onlyRawSpace = false;              // text made only of raw white space
    std::size_t begin = 0;                  // code-unit offset of the token's first unit
    std::size_t end = 0;                    // code-unit offset just past the token
};

class CXmlReader {
public:
    // Attributes a start tag may carry before it is refused.
    static constexpr std::size_t kMaxAttributes = 8;
    // Code units of a name before it is refused.
    static constexpr std::size_t kMaxNameUnits = 32;

    explicit CXmlReader(std::u16string_view text) : m_text(text) {}

    // Reads the next token. Fails with RIGHTS_E_HEADER_INVALID, the detail
    // naming the position and what is wrong there (not well-formed, or a name
    // outside ASCII); after a failure every further call fails the same way.
    [[nodiscard]] HRESULT Next(CXmlToken& token);

private:
    HRESULT Fail(std::string detail);
    HRESULT Malformed(std::size_t position, std::string_view what);
    HRESULT ReadText(CXmlToken& token);
    HRESULT ReadTag(CXmlToken& token);
    HRESULT ReadName(std::u16string& name);
    HRESULT ReadReference(std::u16string& out);
    HRESULT ReadCharacter(char32_t& c);
    void SkipSpace();

    std::u16string_view m_text;
    std::size_t m_pos = 0;
    bool m_pendingEnd = false;
    std::u16string m_pendingName;
    HRESULT m_failure = S_OK;
    std::string m_failureDetail;
};
