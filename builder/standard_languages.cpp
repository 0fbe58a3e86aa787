#include "builder/standard_languages.h"

// builder/data/messages_en.xml, embedded at build time: one LanguageModule
// mapping every English language id to the English message set.
extern const char kStandardMessagesEn[];
extern const unsigned long kStandardMessagesEn_size;

std::vector<std::string> StandardLanguageModules() {
    std::string module(kStandardMessagesEn, kStandardMessagesEn_size);
    // the data file may start with a byte-order mark
    if (module.compare(0, 3, "\xEF\xBB\xBF") == 0) module.erase(0, 3);
    return {module};
}
