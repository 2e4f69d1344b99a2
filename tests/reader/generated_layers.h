#pragma once
// The generated test layers, written once per test process into a scratch folder (removed at
// exit), and the peer layer of ../shared/testdata.
#include <filesystem>
#include <string>

#include "support/test_layers.h"

namespace quarn::i3s::test {

// The "file://" location of `layer` in `form`, written on first use; empty when it could not be
// written.
std::string generated_layer_uri(testgen::Test_layer layer,
                                testgen::Test_layer_form form = testgen::Test_layer_form::folder);

// The peer-made package, or an empty path when the test data folder is absent.
std::filesystem::path peer_layer_path();

}  // namespace quarn::i3s::test
