# Two commands: `make run` and `make test`. Both install missing Debian packages first.

BUILD_DIR ?= build
ASAN_DIR ?= build-asan
AGENT_DIR ?= build-agent
JOBS ?= $(shell nproc)
# Where the agent is downloaded from (the help page's commands name it).
AGENT_DOWNLOAD_BASE ?= https://get.ostrel.example

.PHONY: all deps configure build run test package agent package-agent agent-arm64 agent-site check-asan bench bench-agent fuzz format clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@test -f $(BUILD_DIR)/build.ninja || cmake -S . -B $(BUILD_DIR) -G Ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/bin/ostrel

test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The Debian package, written to $(BUILD_DIR)/ostrel-ssh-desktop_<version>_<arch>.deb.
package: build
	cd $(BUILD_DIR) && cpack -G DEB

# The server agent alone, self-contained for any Linux server (Debian 11+, Ubuntu 22.04+):
# fully static with OpenSSL, written to $(AGENT_DIR)/bin/ostrel-ssh.
agent: deps
	@test -f $(AGENT_DIR)/build.ninja || cmake -S . -B $(AGENT_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
		-DOSTREL_AGENT_STATIC=ON -DOPENSSL_USE_STATIC_LIBS=ON -DOSTREL_BUILD_TESTS=OFF -DOSTREL_BUILD_BENCH=OFF
	cmake --build $(AGENT_DIR) -j $(JOBS) --target ostrel-ssh
	@file $(AGENT_DIR)/bin/ostrel-ssh

# The same agent for 64-bit ARM servers, cross compiled (and tried once under qemu):
# $(AGENT_DIR)-arm64/bin/ostrel-ssh.
agent-arm64:
	@bash scripts/install-deps.sh --arm64
	@test -f $(AGENT_DIR)-arm64/build.ninja || cmake -S . -B $(AGENT_DIR)-arm64 -G Ninja -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake -DOSTREL_AGENT_ONLY=ON \
		-DOSTREL_AGENT_STATIC=ON -DOPENSSL_USE_STATIC_LIBS=ON
	cmake --build $(AGENT_DIR)-arm64 -j $(JOBS) --target ostrel-ssh
	@file $(AGENT_DIR)-arm64/bin/ostrel-ssh
	qemu-aarch64-static $(AGENT_DIR)-arm64/bin/ostrel-ssh --version

# Its Debian package: $(AGENT_DIR)/ostrel-ssh_<version>_<arch>.deb.
package-agent: agent
	bash packaging/agent-deb.sh $(AGENT_DIR)/bin/ostrel-ssh $(AGENT_DIR)

# The download folder for AGENT_DOWNLOAD_BASE: installer, binary and its checksum, in
# $(AGENT_DIR)/site/ostrel-ssh (upload it to the base's /ostrel-ssh). The ARM64 binary goes in
# too when `make agent-arm64` made one. AGENT_SIGNING_KEY (the release key, PEM) signs the sums,
# which installed agents check before they update.
agent-site: agent
	AGENT_SIGNING_KEY="$(AGENT_SIGNING_KEY)" bash packaging/agent-site.sh $(AGENT_DOWNLOAD_BASE) $(AGENT_DIR)/site $(AGENT_DIR)/bin/ostrel-ssh \
		$(wildcard $(AGENT_DIR)-arm64/bin/ostrel-ssh)

# All tests with AddressSanitizer and UndefinedBehaviorSanitizer (not part of CI).
check-asan: deps
	@test -f $(ASAN_DIR)/build.ninja || cmake -S . -B $(ASAN_DIR) -G Ninja \
		-DCMAKE_BUILD_TYPE=Debug -DOSTREL_SANITIZE=ON -DOSTREL_BUILD_BENCH=OFF
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && QT_QPA_PLATFORM=offscreen \
		ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD_DIR)/bin/bench_*; do echo "== $$b"; QT_QPA_PLATFORM=offscreen $$b || exit 1; done

# The session benchmarks against the real agent (instead of the tests' stand-in).
bench-agent: build
	@for b in session_throughput resume_latency; do echo "== $$b (real agent)"; \
		QT_QPA_PLATFORM=offscreen OSTREL_TEST_AGENT=$(CURDIR)/$(BUILD_DIR)/bin/ostrel-ssh \
		$(BUILD_DIR)/bin/bench_$$b || exit 1; done

# One fuzz target for a while: make fuzz NAME=records SECONDS=600
fuzz:
	bash scripts/run-fuzz.sh $(NAME) $(or $(SECONDS),60)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(AGENT_DIR)
