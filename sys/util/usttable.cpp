// The state-table runner: the steps live inline in the header; this is where a refused token is
// raised.
#include "usttable.h"

#include "uraise.h"

static const char kModule[] = ".\\usttable";

// The info value is the state in which the token was refused.
void RefuseToken(int32_t state) { QV_RAISE(kErrBadToken, state); }
