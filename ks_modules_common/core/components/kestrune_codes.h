// Return codes and small numeric codes of a module run; return codes double as exit statuses.
#pragma once

namespace ks {

// Internal and return codes. Every procedure, hook and utility of the framework answers
// with one of the KS_MODULE_ codes; the process ends with it as its exit status.
struct KSCodes {
  static constexpr int KS_MODULE_NO_ERROR = 0;
  static constexpr int KS_MODULE_ERROR_WRONG_OPERATION = 1;
  static constexpr int KS_MODULE_UNABLE_TO_WORK_WITH_RESOURCE = 2;
  static constexpr int KS_MODULE_BACKUP_TYPE_SUPPORTED = 0;
  static constexpr int KS_MODULE_BACKUP_TYPE_NOT_SUPPORTED = 3;
  static constexpr int KS_MODULE_NO_BACKUP_DIRECTORY = 4;
  static constexpr int KS_MODULE_NO_ARCHIVE_NAME = 5;
  static constexpr int KS_MODULE_BACKUP_ERROR = 6;
  static constexpr int KS_MODULE_RESTORE_ERROR = 7;
  static constexpr int KS_MODULE_FILE_NOT_FOUND_ERROR = 8;
  static constexpr int KS_MODULE_NO_EXTRA_BACKUP_PARAMS = 9;
  static constexpr int KS_MODULE_NO_REFERENCE_SNAPSHOT_NAME = 10;
  static constexpr int KS_MODULE_LOCAL_RESTRICTION = 11;
  static constexpr int KS_MODULE_INTERNAL_ERROR = 12;
  static constexpr int KS_MODULE_INTERRUPTED = 13;
  static constexpr int KS_MODULE_WRONG_OPTIONS = 14;
  static constexpr int KS_MODULE_DEDUPLICATION_IS_NOT_SUPPORTED = 15;
  static constexpr int KS_MODULE_ARCHIVING_IS_NOT_SUPPORTED = 16;
  static constexpr int KS_MODULE_TERMINATED = 17;
  // Declared for the product's other modules; a configuration failure here ends with 2.
  static constexpr int KS_MODULE_CANT_LOAD_MODULE_CONFIG = 18;

  // Operation numbers: kept for the product's table; the driver names operations by text.
  static constexpr int NO_OPERATION = 0;
  static constexpr int CHECK_CLIENT = 1;
  static constexpr int LIST_ALL_RESOURCES = 2;
  static constexpr int LIST_ALL_RESOURCE_WITH_HEADERS = 3;
  static constexpr int LIST_HEADER_LABELS = 4;
  static constexpr int POSSIBLE_BACKUP_TYPE = 5;
  static constexpr int BACKUP_OPERATION = 6;
  static constexpr int RESTORE_OPERATION = 7;
  static constexpr int CREATE_REPLICA = 8;
  static constexpr int APPLY_REPLICA = 9;

  static constexpr int BACKUP_TYPE_FULL = 1;
  static constexpr int BACKUP_TYPE_INC = 2;
  static constexpr int BACKUP_TYPE_DIFF = 3;

  static constexpr int COMPRESSION_NONE = 1;
  static constexpr int COMPRESSION_FAST = 2;
  static constexpr int COMPRESSION_OPTIMAL = 3;
  static constexpr int COMPRESSION_BEST = 4;
};

}  // namespace ks
