// gamesim: plays a scenario to a telemetry plug-in, as the game would.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game_sim.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: gamesim --plugin PATH [--scenario FILE] [--frames N] [--fps F] [--game eut2|ats]\n"
               "               [--game-version MAJOR.MINOR] [--api-version HEX] [--refuse-channel NAME]...\n");
}

// Packs the version as the SDK does, major in the high 16 bits and minor in the low ones, hence
// the limit of 0xFFFF for each: "1.50" gives 65586. *out is written only on success.
bool parse_version(const char* text, uint32_t* out) {
  unsigned major = 0, minor = 0;
  if (std::sscanf(text, "%u.%u", &major, &minor) != 2 || major > 0xFFFF || minor > 0xFFFF) return false;
  *out = (major << 16) | minor;
  return true;
}

}  // namespace

// Exit codes: 2 for bad arguments, 3 if the plug-in cannot be loaded, 4 if its init refuses, 5 if
// the scenario stops early, otherwise 0.
int main(int argc, char** argv) {
  // Whoever reads the game's lines (a test, a terminal through a pipe) reads each as it comes.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  gamesim::Options options;
  // Real-time pace unless --fps says otherwise; --fps 0 runs as fast as possible.
  options.fps = 60.0;
  std::string scenario;
  // Negative means that --frames was not given, which keeps it apart from an explicit 0.
  long extra_frames = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument and moves i past it, so it must be called once per option.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "gamesim: %s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--plugin") options.plugin_path = value();
    else if (arg == "--scenario") scenario = value();
    else if (arg == "--frames") extra_frames = std::strtol(value(), nullptr, 10);
    else if (arg == "--fps") options.fps = std::strtod(value(), nullptr);
    else if (arg == "--game") {
      options.game = value();
      if (options.game != "eut2" && options.game != "ats") {
        std::fprintf(stderr, "gamesim: --game must be eut2 or ats\n");
        return 2;
      }
    } else if (arg == "--game-version") {
      if (!parse_version(value(), &options.game_version)) {
        std::fprintf(stderr, "gamesim: --game-version must be MAJOR.MINOR\n");
        return 2;
      }
    } else if (arg == "--api-version") {
      // Base 16, with or without a leading 0x.
      options.api_version = static_cast<uint32_t>(std::strtoul(value(), nullptr, 16));
    } else if (arg == "--refuse-channel") {
      options.refuse_channels.insert(value());
    } else if (arg == "--help" || arg == "-h") {
      usage();
      return 0;
    } else {
      std::fprintf(stderr, "gamesim: unknown argument %s\n", arg.c_str());
      usage();
      return 2;
    }
  }
  if (options.plugin_path.empty()) {
    usage();
    return 2;
  }
  // With neither a scenario nor a frame count it runs 300 frames, five seconds at 60 fps. With a
  // scenario, no frames are added unless asked for.
  if (scenario.empty() && extra_frames < 0) extra_frames = 300;

  gamesim::GameSim sim(options);
  std::string error;
  if (!sim.load(&error)) {
    std::fprintf(stderr, "gamesim: %s\n", error.c_str());
    return 3;
  }
  const scs_result_t result = sim.init();
  if (result != SCS_RESULT_ok) {
    std::fprintf(stderr, "gamesim: scs_telemetry_init returned %d\n", result);
    return 4;
  }
  // Read back from the simulator because its constructor fills in the default game version; the
  // local options would still hold 0.
  const gamesim::Options& used = sim.options();
  std::printf("gamesim: plug-in initialised (%s %u.%u, %zu channels registered)\n", used.game.c_str(),
              used.game_version >> 16, used.game_version & 0xFFFF, sim.channels().size());
  std::fflush(stdout);
  int code = 0;
  if (!scenario.empty() && !sim.play_file(scenario, &error)) {
    std::fprintf(stderr, "gamesim: scenario stopped: %s\n", error.c_str());
    // Not returned at once: any extra frames and the plug-in's shutdown still run after a failed
    // scenario.
    code = 5;
  }
  if (extra_frames > 0) sim.frames(static_cast<int>(extra_frames));
  // Called here and not left to the destructor, so that the last line is printed after the plug-in
  // has really shut down.
  sim.shutdown();
  std::printf("gamesim: %llu frames run, plug-in shut down\n", static_cast<unsigned long long>(sim.frames_run()));
  return code;
}
