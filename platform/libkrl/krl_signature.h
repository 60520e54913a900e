// The signature texts of the login: SHA-256 of a text as 64 lower-case hex digits, the form
// both ends of a connection compute and compare. Not for file data (libbase/drx_signature.h).
#pragma once

#include <cstddef>
#include <string>

#include "libbase/drx_types.h"

// 1 with the text in *text; 0 (text empty) when the digest cannot be computed.
int DRX_CalcSigSHA256(const void* data, size_t length, std::string* text);

// 1 when two signature texts are equal; the time taken does not depend on where they differ.
int DRX_IsSameSignature(const std::string& first, const std::string& second);
