// What the key and DES tests share.
#pragma once

#include <string>
#include <vector>

#include "base/ContestConfig.h"

// A password made of the alphabet characters that stand for the values.
inline std::string password_of(const std::vector<int>& values) {
    std::string password;
    for (int v : values)
        password += talvik::PASSWORD_ALPHABET[v];
    return password;
}
