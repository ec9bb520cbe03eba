# Front door for the two everyday commands; CMake does the work.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: sample test sanitize bench fuzz clean

# Builds the lister and the sample board, runs the lister on it and shows the listing.
sample:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_EXTRA) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target sample
	cd $(BUILD)/sample-board && ../quillomat
	@echo
	@echo "Listing written to $(BUILD)/sample-board/ALLFILES.TXT:"
	@# The listing keeps the PC character set; show it as a UTF-8 terminal would.
	@iconv -f CP437 -t UTF-8 $(BUILD)/sample-board/ALLFILES.TXT 2>/dev/null || cat $(BUILD)/sample-board/ALLFILES.TXT

# Builds and runs every test.
test:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_EXTRA) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	$(MAKE) test BUILD=$(BUILD)-san CMAKE_EXTRA=-DQUILLOMAT_SANITIZE=ON

# Times the lister, on one CPU, against the least work that makes its listing and two baselines,
# on boards of 10,000 to 1,000,000 entries (see docs/bench.md).
bench:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_EXTRA) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target quillomat benchgen baseline limit measure
	bench/run.sh $(BUILD)

# Runs each fuzz target for FUZZ_SECONDS (default 30).
FUZZ_SECONDS ?= 30
fuzz:
	bash fuzz/run.sh $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(BUILD)-san
