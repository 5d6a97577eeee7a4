#pragma once
// Texts for the ASCII fields of the Content Encryption Object (key ID and
// licence URL). Printable ASCII (U+0021..U+007E) is kept as it is; every
// other character - space, controls, anything beyond ASCII - is written as
// its UTF-8 bytes in percent-encoding (%E8%A7%86, %20), as a URL carries
// such characters. In the key ID field of files of version 2 '%' itself
// becomes %25, so the form reads back unambiguously ("a b" is a%20b,
// "a%20b" is a%2520b); files of the first version kept '%' as it is. The
// licence URL field keeps '%' in both versions: the URL is written in URI
// form, whose escapes a reader of the field must be able to follow. The
// header's XML keeps the exact texts; these fields are the ASCII view that
// readers of the container show, and readers check them against the signed
// header.

#include <string>
#include <string_view>

#include "rights/RightsErrors.h"

// The two ASCII fields of the Content Encryption Object.
enum class EAsciiField { KeyId, LicenceUrl };

// The field's name in messages ("key ID", "licence URL"), in the message
// language.
const char* AsciiFieldName(EAsciiField field);

// The ASCII field text for a UTF-16 text (without the terminating NUL that
// the object adds) in the form of a file of the given version (1 or 2).
// Refuses a lone surrogate with refusal, the status its caller gives such a
// text.
[[nodiscard]] HRESULT MakeAsciiField(std::u16string_view text, EAsciiField field, unsigned version,
                                     std::string& out, HRESULT refusal);
