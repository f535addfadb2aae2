// The Linux build's development site, started beside a test that runs under Wine.

#include "account/site_fixture.h"
#include "support/devsite.h"

namespace tallyhawk::testing {

namespace {
class ChildSite : public RunningSite {
 public:
  ChildSite(const std::vector<std::string>& args, const std::filesystem::path& scratch)
      : site_(DEVSITE_PATH, args, (std::filesystem::create_directories(scratch), scratch)) {}
  const std::string& url() const override { return site_.base_url(); }
  const std::string& control_secret() const override { return site_.control_secret(); }

 private:
  DevSite site_;
};
}  // namespace

std::unique_ptr<RunningSite> start_site(const std::vector<std::string>& args, const std::filesystem::path& scratch) {
  return std::make_unique<ChildSite>(args, scratch);
}

}  // namespace tallyhawk::testing
