# The fuzz targets, NAME SOURCE LIBS…, each with its seeds in corpus/NAME. Read by
# fuzz/CMakeLists.txt (libFuzzer executables) and tests/CMakeLists.txt (the corpus replay in
# the normal test run), each with its own ostrel_fuzz_target().
ostrel_fuzz_target(records records_fuzz.cpp ostrel_model ostrel_errors ostrel_core)
ostrel_fuzz_target(link_formats link_formats_fuzz.cpp ostrel_core)
ostrel_fuzz_target(ssh_config ssh_config_fuzz.cpp ostrel_import)
ostrel_fuzz_target(putty_reg putty_reg_fuzz.cpp ostrel_import)
ostrel_fuzz_target(ppk ppk_fuzz.cpp ostrel_import ostrel_keys)
ostrel_fuzz_target(openssh_key openssh_key_fuzz.cpp ostrel_import ostrel_keys)
ostrel_fuzz_target(frames frames_fuzz.cpp ostrel_core)
ostrel_fuzz_target(terminal_output terminal_output_fuzz.cpp ostrel_terminal)
ostrel_fuzz_target(sftp_wire sftp_wire_fuzz.cpp ostrel_files)
ostrel_fuzz_target(socks5 socks5_fuzz.cpp ostrel_tunnels)
ostrel_fuzz_target(agent_frames agent_frames_fuzz.cpp ostrel_agent)
ostrel_fuzz_target(agent_config agent_config_fuzz.cpp ostrel_agent)
ostrel_fuzz_target(link_payload link_payload_fuzz.cpp ostrel_relay ostrel_link ostrel_model ostrel_errors ostrel_core)
ostrel_fuzz_target(agent_shared_list agent_shared_list_fuzz.cpp ostrel_agent)
ostrel_fuzz_target(ai_hooks ai_hooks_fuzz.cpp ostrel_agent)
