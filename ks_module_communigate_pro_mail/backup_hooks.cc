// The backup side of the mail module.
#include "ks_module_communigate_pro_mail/communigate_mail_module.h"

namespace cgmail {

ks::BackupData CommunigateMailModule::prepare_backup() { return KSModule::prepare_backup(); }
int CommunigateMailModule::release_resource_after_backup() { return KSModule::release_resource_after_backup(); }

}  // namespace cgmail
