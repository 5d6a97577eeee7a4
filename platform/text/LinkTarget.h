#pragma once
// Reading where a symbolic link points.

#include <string>

// The text of the symbolic link at path, whole however long it is; empty
// when path is not a link or cannot be read.
std::string ReadLinkTarget(const std::string& path);
