#pragma once
// The command token that guards the commands of the plug-in's local WebSocket server.
// The plug-in and the desktop application both call load_command_token() and so agree on
// one token per installation without any value built into the programs.
//
// Source of the token, in this order:
//  1. the environment variable NIMBREL_WS_TOKEN, when it is set and not empty;
//  2. the installation's token file (command_token_path()): one line holding the token.
//     When the file is missing (or empty) it is created with a random 16-character value
//     [A-Za-z0-9], readable and writable by its owner only (mode 0600), its folder 0700.
//     Concurrent first starts agree on one value: the file appears whole or not at all.
//
// The token is a secret: callers must never log it or send it anywhere but in a command.
// No Qt, no exceptions: usable from the game plug-in and from the application alike.
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::size_t kCommandTokenLength = 16;

struct CommandToken {
  std::string value;              // empty when no token could be had (error says why)
  bool from_environment = false;  // true: NIMBREL_WS_TOKEN; false: the token file
  std::string path;               // the token file consulted (empty when from_environment)
  std::string error;              // why the file gave no token; never contains the token
};

CommandToken load_command_token();

// <local data folder>/NimbrelHalv/command_token, where the local data folder is
// $LOCALAPPDATA when set, else $XDG_DATA_HOME, else ~/.local/share.
std::string command_token_path();

// Equality that takes the same time whatever bytes differ (only the length may show).
bool token_equals(std::string_view a, std::string_view b);

}  // namespace platform
