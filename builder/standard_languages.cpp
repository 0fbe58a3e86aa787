#include "builder/standard_languages.h"

std::vector<std::string> StandardLanguageModules() {
    // The standard message sets are not part of the tool yet: a project
    // brings its own language modules.
    return {};
}
