// talvik-dev replay: a session run headless on a virtual clock, with
// screenshots of the window's back buffer at virtual times and their
// comparison with expected pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace talvik {

struct ReplayShot {
    uint32_t time;
    std::string name;  // a PNG file name, below the output folder unless absolute
};

struct ReplayOptions {
    std::string folder;
    std::string session_path;
    std::vector<ReplayShot> shots;
    uint32_t shots_every = 0;  // 0: none
    std::string out_dir = ".";
    std::string expect_dir;  // empty: no comparison
    int tolerance = 0;       // per channel, 0..255
    double speed = 0;        // 0: as fast as it goes; else virtual ms per real ms
    bool has_args = false;
    std::vector<std::string> args;
};

// Returns the exit status: 1 when the contest could not start, the session
// is malformed, a screenshot could not be taken, or one differs. What the
// contest saves (result files) goes to a new scratch folder, which the
// summary names; one left empty is removed.
int replay_session(const ReplayOptions& options);

}  // namespace talvik
