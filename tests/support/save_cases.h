// What the save's tests share: inputs made with netpbm, the image every
// case saves and its check read back with netpbm, and what a directory and
// its files look like before and after a run.
#ifndef LUMITRIO_TESTS_SAVE_CASES_H
#define LUMITRIO_TESTS_SAVE_CASES_H

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "image.h"

// `name` quoted for the shell.
std::string quoted(const std::string &name);

// The netpbm command that turns a PPM on standard input into a 24-bit
// file of the type named by `ext`.
std::string converter_for(const std::string &ext);

std::string extension_of(const std::string &name);

// Writes `image` as `path` through netpbm, the type chosen by the path's
// (lower-case) extension.
void make_image(const std::string &path, const Image &image);

// An image of uniform rows: each row's colour survives the filter
// exactly (the weights total 12), and red, blue and a mixed row show a
// red/blue swap, a flipped row order or a lost row.
extern const Pixel row_colours[3];
Image striped_rows(int width);

// Expects `path` to hold the narrowed striped_rows(6): 2 by 3 pixels.
void expect_narrowed_rows(const std::string &path);

// A noisy colour image of 1200 by 100 pixels, whose output (400 by 100)
// is larger than any write buffer the tool might use.
void make_noise_image(const std::string &path);

// Every name in a directory with what it is (a file's bytes, the names in a
// directory, a FIFO, a link's text, a device), to show that a run changed
// nothing.
std::map<std::string, std::string> snapshot(const std::string &directory);

// The permission bits; 0 if there is no such file.
mode_t mode_of(const std::string &path);

// The text of a symbolic link; empty if it is none.
std::string link_text(const std::string &path);

// The link's own status (zeros if there is no such name).
struct stat lstat_of(const std::string &path);

// What a save does to the file it writes in place, from a trace of the
// tool (strace -y): its calls on the descriptor that strace shows as
// `file`, in order, a run of one call written once, each marked "blocked"
// while the stop signals are blocked ("fallocate write blocked ftruncate
// blocked fsync blocked"). Runs `tool_path() in.bmp output` in `directory`,
// after the `runner` words (setpriv and its options, to run it as another
// user); false, with the reason in `steps`, if the run or strace fails.
bool in_place_steps(const std::string &directory, const std::string &output, const std::string &file,
                    std::string &steps, const std::vector<std::string> &runner = {});

#endif
