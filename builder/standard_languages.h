// The language modules every setup carries unless its project says
// otherwise (the standard message sets).
#pragma once

#include <string>
#include <vector>

// Markup of each standard LanguageModule element, in document order.
std::vector<std::string> StandardLanguageModules();
