#include "service/service_synchroniser_win.h"

namespace zeto::win {

namespace {

// Stands in until the session runs over WinHTTP here.
class PendingSynchroniser final : public ServiceSynchroniser {
 public:
  svc::Outcome Run(svc::EventQueue&, const std::function<void(const std::string&)>& publish) override {
    publish("Starte Anfrage");
    return {svc::OutcomeKind::Failed, "Starte Anfrage"};
  }
};

}  // namespace

std::unique_ptr<ServiceSynchroniser> MakeServiceSynchroniser(Clock&, LogFile&) {
  return std::make_unique<PendingSynchroniser>();
}

}  // namespace zeto::win
