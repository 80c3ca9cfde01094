// Replies of DingTalk's dws tool: the executor's reader and the service's decoders, fed through
// the process hook as the tool's standard output.
#include "dingtalk/executor.h"
#include "dingtalk/service.h"
#include "fuzz/fuzz_support.h"

using namespace vantelo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string out(fuzz::AsText(data, size));
  auto processes = std::make_shared<base::FuncProcessRunner>([&](const base::ProcessRequest&) {
    base::ProcessResult r;
    r.started = true;
    r.out = out;
    return r;
  });
  auto service = dingtalk::NewServiceWithAuth("dws", "id", "secret", processes);
  (void)service.ListBases();
  (void)service.GetBase("b");
  (void)service.ListTables("b");
  (void)service.GetTable("b", "t");
  (void)service.QueryRecords("b", "t");
  (void)service.CreateBase("n");
  return 0;
}
