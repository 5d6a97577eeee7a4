#pragma once
// The wide character of the object layer: one UTF-16 code unit, as every
// interface, ProgID and automation string carries it.

using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
