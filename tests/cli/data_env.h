// Real data for the command's tests: a corpus file when the corpus is
// there, and without it the generated sample of the same kind from the
// engine tests (tests/lzw/test_support.h), so that a clone without the
// corpus runs these tests too. Tests that include this link
// vossel_test_data.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace vossel::test {

struct TestData {
  std::string name;  // the corpus file's or the sample's
  std::string bytes;
};

inline TestData corpus_or_sample(const std::string& corpus_name, const std::string& sample_name) {
  const std::string& name = lzw::test::corpus_dir() ? corpus_name : sample_name;
  return {name, lzw::test::text_of(lzw::test::data_input(name))};
}

}  // namespace vossel::test

// Declares `var`, the bytes, and a trace that names the data a failure came
// from.
#define VOSSEL_CORPUS_OR_SAMPLE(var, corpus_name, sample_name)    \
  const ::vossel::test::TestData var##_data =                     \
      ::vossel::test::corpus_or_sample(corpus_name, sample_name); \
  SCOPED_TRACE("data: " + var##_data.name);                       \
  const std::string& var = var##_data.bytes
