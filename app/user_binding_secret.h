#pragma once
// The user secret that the start-up hands to the job database's user binding when the backend
// client has no base address. It is a setting, not a text built into the program.
#include <QString>

namespace halv {

// The "user_binding.secret_fallback" setting of the JSON settings store.
QString user_binding_secret_fallback();

}  // namespace halv
