// The constants every setup carries unless its project says otherwise: the
// numbers the runtime's actions take and return, under the names scripts use.
#pragma once

#include <cstddef>

struct CStandardConstant {
    const char* variable;
    const char* value;  // script source: a decimal number
};

// The standard constants in the order they are written into the document.
const CStandardConstant* StandardConstants(size_t& count);
