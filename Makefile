# Front door: `make run` starts the editor, `make test` runs every test (plain and
# sanitizer builds), `make bench` runs the benchmarks. Each installs what is missing first.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
# make fuzz: seconds each harness runs; the replay in make test: runs from a fixed seed.
FUZZ_SECONDS ?= 60
FUZZ_REPLAY_RUNS ?= 2000
FUZZ_OPTIONS = -rss_limit_mb=3072 -timeout=20 -max_len=262144
FUZZ_ENV = ASAN_OPTIONS=detect_leaks=0:allow_user_segv_handler=1 UBSAN_OPTIONS=print_stacktrace=1 QT_QPA_PLATFORM=offscreen
# The threaded tests that also run under ThreadSanitizer (make test-tsan, not part of make test).
TSAN_TESTS ?= platform/platform_event_test platform/platform_thread_queue_test platform/platform_wave_out_test \
	sound/sound_wave_out_device_test sound/sound_wave_sound_test sound/sound_wuz_dynamic_player_test \
	forms/forms_sprite_interface_test forms/forms_window_sprite_interface_test \
	sound/sound_wuz_sound_stream_test sound/sound_mixer_conversion_test sound/sound_wave_mixing_server_test \
	platform/platform_window_wakeup_test platform/platform_window_backend_test \
	platform/qt/platform_qt_qt_services_test platform/qt/platform_qt_qt_window_backend_test \
	editor/editor_forms_sound_form_test stdlib/stdlib_heap_lock_test stdlib/stdlib_heap_test \
	editor/editor_model_skin_document_test editor/editor_model_skin_manager_test editor/editor_model_import_job_test \
	editor/editor_model_preview_window_test editor/editor_model_parallel_in_order_test codec/codec_model_set_pool_test \
	forms/forms_sprite_canvas_test platform/platform_font_service_test
CMAKE_FLAGS ?=

.PHONY: all deps build test test-plain test-asan test-tsan test-fuzz fuzz fuzz-build bench bench-data run sample clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

$(ASAN_BUILD)/build.ninja: | deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKOT_SANITIZE=ON -DKOT_BENCH=OFF \
		-DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test-plain: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

test-asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=0:allow_user_segv_handler=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest -j $(JOBS) --output-on-failure

test: test-plain test-asan test-fuzz

# The libFuzzer harnesses (clang, ASan and UBSan) and their seed corpora, made by our writers.
$(FUZZ_BUILD)/build.ninja: | deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOT_FUZZ=ON -DKOT_BENCH=OFF \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_FLAGS)

fuzz-build: deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	rm -rf $(FUZZ_BUILD)/seeds && $(FUZZ_ENV) $(FUZZ_BUILD)/fuzz/make_fuzz_seeds $(FUZZ_BUILD)/seeds

# Each harness over its seeds and the inputs its fuzzing once failed on (fuzz/regressions/<harness>),
# then a fixed number of runs from a fixed seed: the same inputs every time. New inputs go into a
# scratch folder that is thrown away.
test-fuzz: fuzz-build
	@for h in $(FUZZ_BUILD)/fuzz/*_fuzz; do n=$$(basename $$h); echo "== $$n"; \
		rm -rf $(FUZZ_BUILD)/scratch/$$n && mkdir -p $(FUZZ_BUILD)/scratch/$$n $(FUZZ_BUILD)/artifacts && \
		$(FUZZ_ENV) $$h $(FUZZ_OPTIONS) -artifact_prefix=$(FUZZ_BUILD)/artifacts/$$n- -runs=$(FUZZ_REPLAY_RUNS) -seed=1 -print_final_stats=0 \
			$(FUZZ_BUILD)/scratch/$$n $(FUZZ_BUILD)/seeds/$$n $$(ls -d fuzz/regressions/$$n 2>/dev/null) \
			2>$(FUZZ_BUILD)/scratch/$$n.log || { tail -60 $(FUZZ_BUILD)/scratch/$$n.log; exit 1; }; done

# Each harness for FUZZ_SECONDS, growing its corpus in $(FUZZ_BUILD)/corpus; what fails or runs
# slowly goes to $(FUZZ_BUILD)/artifacts/<harness>-crash-..., never into the source tree.
fuzz: fuzz-build
	@for h in $(FUZZ_BUILD)/fuzz/*_fuzz; do n=$$(basename $$h); echo "== $$n"; \
		mkdir -p $(FUZZ_BUILD)/corpus/$$n $(FUZZ_BUILD)/artifacts && \
		$(FUZZ_ENV) $$h $(FUZZ_OPTIONS) -artifact_prefix=$(FUZZ_BUILD)/artifacts/$$n- -max_total_time=$(FUZZ_SECONDS) \
			$(FUZZ_BUILD)/corpus/$$n $(FUZZ_BUILD)/seeds/$$n $$(ls -d fuzz/regressions/$$n 2>/dev/null) || exit 1; done

$(TSAN_BUILD)/build.ninja: | deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOT_BENCH=OFF \
		-DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_C_FLAGS="-fsanitize=thread" \
		-DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" $(CMAKE_FLAGS)

# Runs the test programs directly (no CTest); any report of ThreadSanitizer fails the run.
test-tsan: deps $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(notdir $(TSAN_TESTS))
	@for t in $(TSAN_TESTS); do echo "== $$t"; \
		QT_QPA_PLATFORM=offscreen TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" $(TSAN_BUILD)/$$t || exit 1; done

bench-data: deps
	@scripts/bench-data

bench: build bench-data
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; KOT_BENCH_DATA=$${KOT_BENCH_DATA:-$$HOME/.cache/zokskin-bench-data} $$b || exit 1; done

# make sample writes the form tests' sample skin to $(BUILD)/sample.zok, for make run FILE=$(BUILD)/sample.zok.
sample: build
	$(BUILD)/forms/write_sample_skin $(BUILD)/sample.zok

# make run FILE=skin.zok opens that skin at start.
run: build
	@if [ -x $(BUILD)/editor/zokskin ]; then exec $(BUILD)/editor/zokskin $(FILE); \
	else echo "The skin editor was not built: Qt 6 Widgets (qt6-base-dev) was not found when the build was configured."; exit 1; fi

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
