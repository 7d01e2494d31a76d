# Run by `cmake --install` (after ks_install_root is set): makes <root>/var and <root>/var/run
# where they are missing (0755, whatever the umask), and, when the installation is not staged
# (no DESTDIR) and the program's configuration is there with an owner other than root, makes
# the run directory <root>/var/run/ks_module_communigate_pro_mail for that owner (0700), or
# gives it to it: the runs of the agent's account can then meet the runs of root there.
set(ks_stage "$ENV{DESTDIR}")
foreach(ks_dir "${ks_stage}${ks_install_root}/var" "${ks_stage}${ks_install_root}/var/run")
  if(NOT EXISTS "${ks_dir}")
    message(STATUS "Installing: ${ks_dir}")
    file(MAKE_DIRECTORY "${ks_dir}")
    file(CHMOD "${ks_dir}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
         WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()

set(ks_configuration "${ks_install_root}/etc/ks_module_communigate_pro_mail.conf")
set(ks_run_directory "${ks_install_root}/var/run/ks_module_communigate_pro_mail")
if(ks_stage STREQUAL "" AND EXISTS "${ks_configuration}")
  execute_process(COMMAND stat -c %u "${ks_configuration}" OUTPUT_VARIABLE ks_owner
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE ks_status)
  if(ks_status EQUAL 0 AND NOT ks_owner STREQUAL "0")
    message(STATUS "Installing: ${ks_run_directory} for the account ${ks_owner}, the configuration's owner")
    execute_process(COMMAND install -d -o "${ks_owner}" -m 0700 "${ks_run_directory}" RESULT_VARIABLE ks_status)
    if(NOT ks_status EQUAL 0)
      message(WARNING "The run directory ${ks_run_directory} could not be made for the account ${ks_owner}: make "
                      "it as root with 'install -d -o <agent account> -m 0700 ${ks_run_directory}'")
    endif()
  endif()
endif()
