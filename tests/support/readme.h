// The README as the tests read it: the command blocks a user copies and
// the rows of its tables, so that what it tells users is what is tested.
#ifndef LUMITRIO_TESTS_README_H
#define LUMITRIO_TESTS_README_H

#include <string>
#include <vector>

// The README's text.
std::string readme_text();

// The indented block that follows the first README line beginning with
// `marker`, its indentation removed; empty if there is none.
std::string readme_block(const std::string &marker);

// The body rows of the first table after the line `heading` (such as
// "### Common problems"), each as its cells, trimmed; `\|` stays as it is.
std::vector<std::vector<std::string>> readme_table(const std::string &heading);

// The code spans (`...`) of a table cell, in order, with `\|` read as `|`.
std::vector<std::string> code_spans(const std::string &cell);

// A tree of images under `root` for the batch recipes, at the relative
// names `inputs` (directories made as needed): 24-bit BMPs made by
// ImageMagick, each of a different size, so that an output given to the
// wrong name shows. A failure is a GoogleTest failure of the caller's test.
void make_recipe_inputs(const std::string &root, const std::vector<std::string> &inputs);

#endif
