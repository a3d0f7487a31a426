// Compiled by the format check only: a format that is not a literal must not pass unseen.
#include "qel/string.h"

std::string outsideFormat(const std::string &text)
{
    return qel::String::format(text, 1);
}
