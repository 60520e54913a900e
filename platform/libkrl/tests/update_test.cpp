// The update check without a network: version numbers, reading descriptors (good and bad),
// copies of a descriptor, and a check that cannot start its transfer (no address, not https).
// The checks over HTTPS run against a local server in the utility's tests.

#include <gtest/gtest.h>

#include <string>

#include "libbase/testing/report_capture.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_update.h"

namespace {

// Covers the update check from its smallest part upwards: the number made from a version text, the
// descriptor that carries such a version, and the manager that fills a descriptor's outcome.
// Parsing works on a KRL_Update directly and gives back 1 or 0 with a reason. A check is started
// by GetUpdateEx and awaited with Wait, and only then are its status, text and operation code
// read. The addresses used are refused before a transfer begins, so the results do not depend on a
// network.
TEST(UpdateDescriptor, AbsoluteVersionsCompareAsNumbers) {
  // The number is major * 1000000 + minor * 1000 + patch, with absent parts as 0: 18.4.16 gives
  // 18000000 + 4000 + 16 = 18004016. A minor part of 1000 would run into the major part, so it is
  // refused. 4294.967.295 is exactly the largest u32 and 5000.0.0 would exceed it. A refused text
  // gives 0, which therefore cannot serve as a real version.
  const struct {
    const char* text;
    u32 value;
  } cases[] = {
      {"18.4.16", 18004016}, {"18.5", 18005000},   {"19", 19000000}, {"0.0.1", 1},
      {"18.1000.0", 0},      {"18.4.16.2", 0},     {"18..4", 0},     {"", 0},
      {"v18.4", 0},          {"18.4.16 ", 0},      {"5000.0.0", 0},  {"4294.967.295", 4294967295u},
  };
  for (const auto& c : cases) EXPECT_EQ(DRX_GetAbsVersion(c.text), c.value) << c.text;
  EXPECT_EQ(DRX_GetAbsVersion(nullptr), 0u);
  // Compared as text, "18.10.0" would come before "18.4.16", because '1' sorts before '4'. As
  // numbers they are 18010000 and 18004016.
  EXPECT_LT(DRX_GetAbsVersion("18.4.16"), DRX_GetAbsVersion("18.10.0"));
}

// Nearly every element has a value of its own, so a field stored in the wrong place shows up. The
// test then checks that copying and assigning carry the fields over.
TEST(UpdateDescriptor, ReadsEveryFieldOfAGoodDescriptor) {
  const std::string xml =
      "<?xml version='1.0'?><Update><PackageType>1</PackageType><PlatformName>linux-x86_64</PlatformName>"
      "<ProductName>Corvantile Server</ProductName><ProductType>112</ProductType><Version>18.5.2</Version>"
      "<Date>2026-12-01</Date><ServerName>dl.example</ServerName><PortNumber>8443</PortNumber>"
      "<Url>https://dl.example/c.tar.gz</Url><ReleaseNotesUrl>https://dl.example/notes</ReleaseNotesUrl>"
      "<SHA256>abc</SHA256><FileSize>123456789012</FileSize><LocalFileName>c.tar.gz</LocalFileName>"
      "<RemoteFileName>c-18.5.2.tar.gz</RemoteFileName><RemoteDir>/pub</RemoteDir><FtpServer>f</FtpServer>"
      "<FtpUser>fu</FtpUser><FtpPassword>fp</FtpPassword><OpCode>9</OpCode><RefId>77</RefId></Update>";
  KRL_Update update;
  std::string reason;
  ASSERT_EQ(update.ParseDescriptor(xml.data(), xml.size(), &reason), 1) << reason;
  EXPECT_EQ(update.GetPackageType(), 1u);
  EXPECT_STREQ(update.GetPackageTypeName(), "Setup");
  EXPECT_STREQ(update.GetPlatformName(), "linux-x86_64");
  EXPECT_STREQ(update.GetProductName(), "Corvantile Server");
  EXPECT_EQ(update.GetProductType(), 112u);
  EXPECT_STREQ(update.GetVersion(), "18.5.2");
  EXPECT_EQ(update.GetAbsVersion(), 18005002u);
  EXPECT_STREQ(update.GetDate(), "2026-12-01");
  EXPECT_STREQ(update.GetServerName(), "dl.example");
  EXPECT_EQ(update.GetPortNumber(), 8443);
  EXPECT_STREQ(update.GetUrl(), "https://dl.example/c.tar.gz");
  EXPECT_STREQ(update.GetReleaseNotesUrl(), "https://dl.example/notes");
  EXPECT_STREQ(update.GetSHA256(), "abc");
  // Larger than 4294967295, so a size cut to 32 bits would fail here.
  EXPECT_EQ(update.GetFileSize(), 123456789012u);
  EXPECT_STREQ(update.GetLocalFileName(), "c.tar.gz");
  EXPECT_STREQ(update.GetRemoteFileName(), "c-18.5.2.tar.gz");
  EXPECT_STREQ(update.GetRemoteDir(), "/pub");
  EXPECT_STREQ(update.GetFtpServer(), "f");
  EXPECT_STREQ(update.GetFtpUser(), "fu");
  EXPECT_STREQ(update.GetFtpPassword(), "fp");
  EXPECT_EQ(update.GetOpCode(), KRL_UPDATE_OP_NONE);  // the check sets it, never the server
  EXPECT_EQ(update.GetRefId(), 77u);

  // A copy holds the same and is independent of its source.
  KRL_Update copy(update);
  EXPECT_STREQ(copy.GetFtpPassword(), "fp");
  EXPECT_EQ(copy.GetFileSize(), update.GetFileSize());
  // Changing the copy and then reading the source shows that the two do not share the text.
  copy.SetVersion("1.0");
  EXPECT_STREQ(update.GetVersion(), "18.5.2");
  KRL_Update assigned;
  assigned = update;
  EXPECT_STREQ(assigned.GetRemoteDir(), "/pub");
}

// Each case gives a document that must be refused as a whole, with the reason that names the
// element at fault.
TEST(UpdateDescriptor, RefusesABadDescriptorAndKeepsWhatItHad) {
  // The last case uses this as a Url that does not fit; it must be refused, not cut short.
  const std::string longName(260, 'n');
  const struct {
    std::string xml;
    const char* reason;
  } cases[] = {
      {"not xml at all <", "not XML"},
      {"<Other><Version>1.0</Version></Other>", "no Update element"},
      {"<Update><Date>x</Date></Update>", "no valid Version"},
      {"<Update><Version>eighteen</Version></Update>", "no valid Version"},
      {"<Update><Version>19.0</Version><ProductType>-1</ProductType></Update>", "ProductType is no number"},
      {"<Update><Version>19.0</Version><PortNumber>70000</PortNumber></Update>", "PortNumber is no port"},
      {"<Update><Version>19.0</Version><FileSize>1e9</FileSize></Update>", "FileSize is no number"},
      {"<Update><Version>19.0</Version><Url>" + longName + "</Url></Update>", "Url is too long"},
  };
  for (const auto& c : cases) {
    KRL_Update update;
    // Several cases hold a valid Version 19.0 ahead of the bad element. Finding 1.2.3 afterwards
    // shows that nothing is taken over until the whole descriptor has been accepted.
    update.SetVersion("1.2.3");
    std::string reason;
    EXPECT_EQ(update.ParseDescriptor(c.xml.data(), c.xml.size(), &reason), 0) << c.xml;
    EXPECT_EQ(reason, std::string("the update descriptor is invalid (") + c.reason + ")");
    EXPECT_STREQ(update.GetVersion(), "1.2.3");
  }
  KRL_Update update;
  // A type without a name of its own gives the text "INV" rather than a null pointer.
  update.SetPackageType(7);
  EXPECT_STREQ(update.GetPackageTypeName(), "INV");
}

TEST(UpdateManager, WithoutAnHttpsAddressItReportsThatItCannotCheck) {
  // In the second and third case the resource is a full address, which is used as it stands: the
  // server name "ignored" does not appear in the expected text.
  const struct {
    const char* server;
    const char* resource;
    const char* text;
  } cases[] = {
      {"", "/version.xml", "Cannot check for updates: no update address is configured"},
      {"ignored", "http://127.0.0.1/version.xml",
       "Cannot check for updates: the update address must use https - http://127.0.0.1/version.xml"},
      {"ignored", "ftp://127.0.0.1/v.xml", "Cannot check for updates: the update address must use https - ftp://127.0.0.1/v.xml"},
  };
  DRX_ReportCapture reports;
  for (const auto& c : cases) {
    KRL_Config config;
    config.SetUpdateServerName(c.server);
    config.SetUpdateResourceName(c.resource);
    KRL_UpdateManager manager(&config, nullptr, nullptr);
    u32 error = 0;
    // A return of 1 means only that the check was started. That it failed is learned after Wait,
    // from the status, the text and the operation code.
    ASSERT_EQ(manager.GetUpdateEx(nullptr, &error), 1);
    EXPECT_EQ(manager.Wait(10000), 1u);
    EXPECT_EQ(manager.GetProcessStatus(), KRL_UPDATE_STATUS_FAILED);
    EXPECT_EQ(manager.GetStatusText(), c.text);
    EXPECT_EQ(manager.GetUpdate().GetOpCode(), KRL_UPDATE_OP_CANNOT_CHECK);
  }
  // An update server that cannot be reached is nothing to act on: at most one report per
  // process (an earlier check of this process may have made it), as information only.
  int reported = 0;
  for (const DRX_ReportCapture::Record& r : reports.Records()) {
    if (r.second.find("CheckUpdates") == std::string::npos) continue;
    ++reported;
    EXPECT_EQ(r.first, DRX_LEVEL_INFO) << r.second;
  }
  EXPECT_LE(reported, 1);

  // The address of a descriptor given to GetUpdateEx wins over the configuration's.
  KRL_Config config;
  KRL_UpdateManager manager(&config, nullptr, nullptr);
  KRL_Update update;
  update.SetUrl("http://elsewhere/v.xml");
  ASSERT_EQ(manager.GetUpdateEx(&update, nullptr), 1);
  // The outcome is written to the caller's record, so that record must stay in place until Wait
  // has returned.
  EXPECT_EQ(manager.Wait(10000), 1u);
  EXPECT_EQ(manager.GetStatusText(), "Cannot check for updates: the update address must use https - http://elsewhere/v.xml");
  EXPECT_EQ(update.GetOpCode(), KRL_UPDATE_OP_CANNOT_CHECK);  // the caller's record holds the outcome
  // Stopping also succeeds when the check has already ended.
  EXPECT_EQ(manager.StopAll(), 1);
}

}  // namespace
