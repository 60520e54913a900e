// Tests of the login's signature texts: the digest's text form both ends must agree on, and
// the comparison of two texts.

#include "libkrl/krl_signature.h"

#include <gtest/gtest.h>

namespace {

TEST(LoginSignature, IsLowerCaseHexOfSha256AndComparesWholeTexts) {
  std::string text;
  ASSERT_TRUE(DRX_CalcSigSHA256("abc", 3, &text));
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", text);
  ASSERT_TRUE(DRX_CalcSigSHA256(nullptr, 0, &text));
  EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", text);
  EXPECT_FALSE(DRX_CalcSigSHA256(nullptr, 1, &text));

  EXPECT_TRUE(DRX_IsSameSignature("ab12", "ab12"));
  EXPECT_FALSE(DRX_IsSameSignature("ab12", "ab13"));
  EXPECT_FALSE(DRX_IsSameSignature("ab12", "ab1"));
  EXPECT_FALSE(DRX_IsSameSignature("", "a"));
}

}  // namespace
