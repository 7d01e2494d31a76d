// The restore side of the mail module.
#include "ks_module_communigate_pro_mail/communigate_mail_module.h"

namespace cgmail {

void CommunigateMailModule::fill_stubs(const std::string&, const std::string&, const std::string&, const std::string&) {}
bool CommunigateMailModule::get_granular_restore_info() { return false; }
int CommunigateMailModule::prepare_restore() { return KSModule::prepare_restore(); }
int CommunigateMailModule::deployment() { return KSModule::deployment(); }
int CommunigateMailModule::release_resource_after_restore() { return KSModule::release_resource_after_restore(); }

}  // namespace cgmail
