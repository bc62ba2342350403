#pragma once
// The remembered login of the platform settings (organisation "Nimbrel", application
// "HalvestaPro", keys "login/...") and its password in the credential store.
#include <optional>

#include <QString>

namespace halv {

// The remembered password of `username`: the credential store's entry; else a password that
// an earlier version kept in the settings ("login/password", UTF-8 in base64), which is moved
// into the store and deleted from the settings at once. Nothing when there is none, when it
// cannot be decoded or when no store can be reached and nothing was kept before.
// `store_unavailable` (optional) tells whether the credential store could not be reached.
std::optional<QString> take_remembered_password(const QString& username, bool* store_unavailable = nullptr);
// What the login window says when the store could not give the password: locked, not
// answering, or none there.
QString credential_store_problem_text();

}  // namespace halv
