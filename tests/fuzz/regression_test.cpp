// Every committed seed and every saved finding, replayed through its
// target.  Console output of the targets is sent to /dev/null while they
// run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_targets.h"
#include "platform/run_time_error.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs_of(const std::string& target) {
    std::vector<fs::path> files;
    for (const char* kind : {"corpus", "findings"}) {
        fs::path dir = fs::path(WIREBAR_FUZZ_DIR) / kind / target;
        // Either folder may be absent, as when a target has no findings yet; directory_iterator
        // would throw on it.
        if (!fs::is_directory(dir)) continue;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file()) files.push_back(e.path());
    }
    // The directory gives its entries in no set order, so sorting makes each run replay them
    // alike.
    std::sort(files.begin(), files.end());
    return files;
}

// Runs the target with standard input and output on /dev/null; "" when it
// passed, else what went wrong.
std::string replay(const fuzz_target_entry& target, const std::string& input) {
    // Text already buffered must go out before descriptor 1 changes, or it would end up in
    // /dev/null.
    std::fflush(stdout);
    int saved_in = dup(0), saved_out = dup(1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    close(null);
    std::string problem;
    // These exceptions become text, so the descriptors are put back below and the test goes on to
    // the next file.
    try {
        target.run(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    } catch (const fuzz_failure& failure) {
        problem = failure.what();
    } catch (const run_time_error& error) {
        problem = "run-time error " + std::to_string(error.code);
    } catch (const program_exit& exit) {
        problem = "program ended with exit code " + std::to_string(exit.code);
    }
    // Descriptor 1 is still /dev/null here, so what the target left in the buffer vanishes instead
    // of showing up in the test's output.
    std::fflush(stdout);
    dup2(saved_in, 0);
    dup2(saved_out, 1);
    close(saved_in);
    close(saved_out);
    return problem;
}

class FuzzReplay : public ::testing::TestWithParam<fuzz_target_entry> {};

TEST_P(FuzzReplay, EverySeedAndFindingPasses) {
    std::vector<fs::path> files = inputs_of(GetParam().name);
    // Without this a wrong folder name would pass, as the loop would have nothing to replay.
    ASSERT_FALSE(files.empty()) << "no corpus for " << GetParam().name;
    for (const fs::path& file : files)
        EXPECT_EQ(replay(GetParam(), read_file(file)), "") << file.filename().string();
}

// The target's name becomes the end of the test's name, as in
// Targets/FuzzReplay.EverySeedAndFindingPasses/telnet, so one target can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(fuzz_target_list),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
