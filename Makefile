# Corvantile build entry points. See README.md.
#   make test    install packages, build with sanitizers, run every test (and the engine's
#                threaded tests again under ThreadSanitizer)
#   make run     install packages, build the programs (release), run the install step, start
#                the server in console mode on the control port $(PORT) with the web interface
#                on 127.0.0.1:$(WEB_PORT) (Esc, Ctrl+C or SIGTERM stop it; the configuration is saved)
#   make install install packages, build the programs (release; no tests or benchmarks), install
#                them under $(PREFIX) (the desktop programs with a desktop entry each and their
#                icon in the hicolor theme) with the systemd unit corvans.service, the web interface's
#                resource files, the documents and the PAM service file /etc/pam.d/corvans, and
#                run the install step (the default product configuration and the web resources in
#                the data root, the group corvantile-admin)
#   make bench   install packages, build (release), run the benchmarks
#   make fuzz    build the network decoders' libFuzzer target with clang 14 and run it for 60 s
#                (`make test` runs it last)
#   make check-release  build the whole release tree (-O3: libraries, programs, benchmarks and
#                the test programs) and list every error (ninja -k 0): g++ reports some faults
#                only when it inlines at -O3, which the sanitizer tree never does; CI runs it
#                after `make test` (.ci/run)
#   make build-tsan  build the ThreadSanitizer tree with clang 14 and warnings as errors: the
#                threaded test programs, every library and the programs, so that the code stays
#                buildable by both compilers (`make test` runs it); the GUI is not built there
#                (its threaded back ends live in libcore and are tested there)

JOBS       ?= $(shell nproc)
# ctest runs twice as many tests as there are cores: most tests spend their time waiting on
# servers, child processes and sockets, and each waits on events, never on the clock.
CTEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
TEST_DIR   := build/test
TSAN_DIR   := build/tsan
# The engine's threaded tests, the protocol server's and the preview back end's paging, run again
# under ThreadSanitizer by `make test`.
TSAN_FILTER ?= SyncManager*:CancelOrStop*:Worker*:Scanner*:ParScanner*:HeldScan*:ParUnreadable*:ScanMode*:BitLevel*:ZipCopy*:SyncAction*:PairState*:Fast*:DataQueue*:SyncExporter*:SyncClassifier*:SyncDisplay*:ClsFilter*:Protocol*:Login*:PreviewPaging*
# The threaded suites of libbase (network, savers of one record file, the report sink's replacement,
# the file comparator, root runs taking one root at once, rooted trees sharing the run's roots),
# run under ThreadSanitizer too.
TSAN_NET_FILTER ?= NetServerTest*:NetTransferTest*:UdpTest*:RecordFileTest.Concurrent*:ReportSink*:FileComparator*:RootDirLocks.ManySets*:Rooted*
# The threaded suites of libkrl (the space-monitor controller, the HTTP server, the machine key's
# first use), run the same way.
KRL_TSAN_FILTER ?= SpaceMonCtrl*:HttpServer*:Secrets*
# The server's task manager tests, run the same way (corvans_tests).
CORVANS_TSAN_FILTER ?= TaskThreads*:TaskManager*:ConfigSaver*:CommandService*:TaskPriority*:SyncSpaceMonCtrl*:Agent*:ServerStress*:WebTest*:WebAccess*:Cluster*:ConfigCopy*:ControllerCluster*:ServerGuard*
# The network manager's poller (its thread, host lock and passes against loopback servers), run
# the same way (corvann_hosts_tests).
CORVANN_TSAN_FILTER ?= NetPoller*
REL_DIR    := build/release
TSAN_OPTS  := halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/scripts/tsan.supp
FUZZ_DIR   := build/fuzz
FUZZ_TIME  ?= 60
PREFIX     ?= /usr/local
CONF_NAME  ?= corvan
# `make run`: the control port (also the discovery port) and the web interface's port (the
# product's defaults).
PORT       ?= 9121
WEB_PORT   ?= 8080
SETUP      := platform/libkrl/corvantile-setup
# What `make run` and `make install` need of the release tree: the programs (the client console
# too, which README says how to start) and the web resources.
PROGRAMS   := corvans corvantile corvantile-setup corvanc corvann web_resources

.PHONY: all deps test test-tsan run install bench build-test build-tsan build-release check-release build-programs build-fuzz fuzz clean

all: build-release

deps:
	@bash scripts/deps.sh

build-test: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANTILE_SANITIZE=ON
	cmake --build $(TEST_DIR) -j $(JOBS)

build-release: deps
	cmake -S . -B $(REL_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(REL_DIR) -j $(JOBS)

# Every target of the release tree, every error listed rather than the first: the -O3
# diagnostics (a null that an inlined call writes through, a format that overflows) that the
# other trees, built at -O0/-O1 or with clang, do not report.
check-release: deps
	cmake -S . -B $(REL_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(REL_DIR) -j $(JOBS) -- -k 0

build-programs: deps
	cmake -S . -B $(REL_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(REL_DIR) -j $(JOBS) --target $(PROGRAMS)

# clang 14 rather than g++: one tree gives both the ThreadSanitizer pass and the check that
# everything compiles warning-free with the second compiler.
build-tsan: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANTILE_TSAN=ON -DCORVANTILE_WEB=OFF -DCORVANTILE_GUI=OFF -DCMAKE_CXX_FLAGS=-Werror \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
	cmake --build $(TSAN_DIR) -j $(JOBS) --target libcore_tests libbase_tests libkrl_tests corvans_tests \
	  corvann_hosts_tests corvans corvantile corvantile-setup

# The ThreadSanitizer pass runs first; the fuzzing run comes after ctest.
test: build-test
	@$(MAKE) --no-print-directory test-tsan
	ctest --test-dir $(TEST_DIR) --output-on-failure -j $(CTEST_JOBS)
	@$(MAKE) --no-print-directory fuzz

test-tsan: build-tsan
	TSAN_OPTIONS="$(TSAN_OPTS)" \
	  $(TSAN_DIR)/corvantile/libcore/libcore_tests --gtest_filter='$(TSAN_FILTER)' --gtest_brief=1
	TSAN_OPTIONS="$(TSAN_OPTS)" \
	  $(TSAN_DIR)/platform/libbase/libbase_tests --gtest_filter='$(TSAN_NET_FILTER)' --gtest_brief=1
	TSAN_OPTIONS="$(TSAN_OPTS)" \
	  $(TSAN_DIR)/platform/libkrl/libkrl_tests --gtest_filter='$(KRL_TSAN_FILTER)' --gtest_brief=1
	TSAN_OPTIONS="$(TSAN_OPTS)" \
	  $(TSAN_DIR)/corvantile/corvans/corvans_tests --gtest_filter='$(CORVANS_TSAN_FILTER)' --gtest_brief=1
	TSAN_OPTIONS="$(TSAN_OPTS)" \
	  $(TSAN_DIR)/corvantile/corvann/hosts/corvann_hosts_tests --gtest_filter='$(CORVANN_TSAN_FILTER)' --gtest_brief=1

# The network decoders under libFuzzer; the corpus it grows stays in the build directory.
build-fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANTILE_FUZZ=ON -DCORVANTILE_TESTS=OFF -DCORVANTILE_WEB=OFF -DCORVANTILE_GUI=OFF \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_frames

fuzz: build-fuzz
	@mkdir -p $(FUZZ_DIR)/corpus
	$(FUZZ_DIR)/platform/libbase/fuzz_frames -max_total_time=$(FUZZ_TIME) -rss_limit_mb=4096 $(FUZZ_DIR)/corpus

# The web interface is on for this run only (-web_access_port; EnableWebServer stays as stored).
run: build-programs
	@$(REL_DIR)/$(SETUP) -conf_name $(CONF_NAME) -web_dir $(REL_DIR)/web/resources
	@echo "Web interface: http://127.0.0.1:$(WEB_PORT)/ (unless the advanced setting WebBindAddress names another address)"
	$(REL_DIR)/corvantile/corvans/corvans -console -conf_name $(CONF_NAME) -control_port $(PORT) -web_access_port $(WEB_PORT)

# With DESTDIR (staging for a package) the install step is left to the target system.
install: build-programs
	DESTDIR="$(DESTDIR)" cmake --install $(REL_DIR) --prefix $(PREFIX)
	@if [ -z "$(DESTDIR)" ]; then $(PREFIX)/bin/corvantile-setup -conf_name $(CONF_NAME) -web_dir $(PREFIX)/share/corvantile/web && \
	  groupadd -f corvantile-admin; \
	else echo "DESTDIR is set: run corvantile-setup -web_dir $(PREFIX)/share/corvantile/web and groupadd -f corvantile-admin on the target system"; fi
	@echo "Server unit: $(PREFIX)/lib/systemd/system/corvans.service (systemctl daemon-reload; systemctl enable --now corvans)"

bench: build-release
	@bash scripts/bench.sh $(REL_DIR)

clean:
	rm -rf build
