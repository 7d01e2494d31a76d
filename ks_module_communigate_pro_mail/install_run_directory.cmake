# Run by `cmake --install` (after ks_install_root is set): makes <root>/var and <root>/var/run
# where they are missing (0755, whatever the umask), and, when the installation is not staged
# (no DESTDIR) and the program's configuration is there with an owner other than root, makes
# the run directory <root>/var/run/ks_module_communigate_pro_mail for that owner (0700), or
# gives it to it: the runs of the agent's account can then meet the runs of root there.
# `install -d` follows a link in the run directory's place and gives an existing directory
# away with what it holds, so it runs only where no other account can have chosen either:
# <root>/var and <root>/var/run directories of root (not links) that no other account may
# write in, and the run directory missing or a directory of root's or of that owner's that no
# other account may write in.
set(ks_stage "$ENV{DESTDIR}")
foreach(ks_dir "${ks_stage}${ks_install_root}/var" "${ks_stage}${ks_install_root}/var/run")
  if(NOT EXISTS "${ks_dir}")
    message(STATUS "Installing: ${ks_dir}")
    file(MAKE_DIRECTORY "${ks_dir}")
    file(CHMOD "${ks_dir}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
         WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()

# What `path` is (not followed when `follow` is empty): "missing", "link", "directory",
# "file" or "other" in <kind>, its owner's number in <kind>_owner, and whether its mode lets
# group or others write in <kind>_open.
function(ks_entry path follow kind)
  execute_process(COMMAND stat ${follow} -c "%f %u" -- "${path}" OUTPUT_VARIABLE ks_facts
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE ks_status)
  if(NOT ks_status EQUAL 0)
    set(${kind} "missing" PARENT_SCOPE)
    return()
  endif()
  # "<raw mode in hexadecimal> <owner>"
  separate_arguments(ks_facts UNIX_COMMAND "${ks_facts}")
  list(GET ks_facts 0 ks_mode)
  list(GET ks_facts 1 ks_owner)
  math(EXPR ks_type "0x${ks_mode} & 0xF000" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR ks_open "0x${ks_mode} & 0x12")
  if(ks_type STREQUAL "0xa000")
    set(ks_type "link")
  elseif(ks_type STREQUAL "0x4000")
    set(ks_type "directory")
  elseif(ks_type STREQUAL "0x8000")
    set(ks_type "file")
  else()
    set(ks_type "other")
  endif()
  set(${kind} "${ks_type}" PARENT_SCOPE)
  set(${kind}_owner "${ks_owner}" PARENT_SCOPE)
  if(ks_open EQUAL 0)
    set(${kind}_open FALSE PARENT_SCOPE)
  else()
    set(${kind}_open TRUE PARENT_SCOPE)
  endif()
endfunction()

set(ks_configuration "${ks_install_root}/etc/ks_module_communigate_pro_mail.conf")
set(ks_run_directory "${ks_install_root}/var/run/ks_module_communigate_pro_mail")
if(NOT ks_stage STREQUAL "")
  return()
endif()
# The configuration's owner as the program sees it: a configuration that is a link is followed.
ks_entry("${ks_configuration}" "-L" ks_conf)
if(NOT ks_conf STREQUAL "file" OR ks_conf_owner STREQUAL "0")
  return()
endif()
set(ks_refusal "")
foreach(ks_dir "${ks_install_root}/var" "${ks_install_root}/var/run")
  ks_entry("${ks_dir}" "" ks_holder)
  if(NOT ks_holder STREQUAL "directory" OR NOT ks_holder_owner STREQUAL "0" OR ks_holder_open)
    set(ks_refusal "${ks_dir} is a link, or not root's, or open to other accounts")
    break()
  endif()
endforeach()
if(ks_refusal STREQUAL "")
  ks_entry("${ks_run_directory}" "" ks_run)
  if(NOT ks_run STREQUAL "missing" AND
     (NOT ks_run STREQUAL "directory" OR (NOT ks_run_owner STREQUAL "0" AND NOT ks_run_owner STREQUAL ks_conf_owner)))
    set(ks_refusal "${ks_run_directory} is there and is not a directory of root or of the account ${ks_conf_owner}")
  elseif(ks_run STREQUAL "directory" AND ks_run_open)
    # Whatever another account left in it would be handed over with it.
    set(ks_refusal "${ks_run_directory} is there and open to other accounts, who may have left anything in it")
  endif()
endif()
if(NOT ks_refusal STREQUAL "")
  message(WARNING "The run directory ${ks_run_directory} was not made for the account ${ks_conf_owner}, the "
                  "configuration's owner: ${ks_refusal}. Check what is there and who made it, and make it with "
                  "'install -d -o <agent account> -m 0700 ${ks_run_directory}' only once <root>/var/run is a "
                  "directory of root's that no other account may write in, reached through no link another account "
                  "can change, and nothing of another account is in the run directory's place")
  return()
endif()
message(STATUS "Installing: ${ks_run_directory} for the account ${ks_conf_owner}, the configuration's owner")
execute_process(COMMAND install -d -o "${ks_conf_owner}" -m 0700 "${ks_run_directory}" RESULT_VARIABLE ks_status)
if(NOT ks_status EQUAL 0)
  message(WARNING "The run directory ${ks_run_directory} could not be made for the account ${ks_conf_owner}: make "
                  "it as root with 'install -d -o <agent account> -m 0700 ${ks_run_directory}'")
endif()
