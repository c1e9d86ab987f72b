# The benchmark figures that doc/speed.md and bench/RESULTS.md quote are the harness's own: every
# paragraph (or table) that links a file of bench/results/ quotes, in its decimal numbers and
# its numbers with thousands separators, only numbers that the files it links hold. A figure
# typed by hand, or left behind when a file is replaced, fails. Each file of bench/results/ is
# the harness's output (bench/run --markdown FILE), which starts with its line naming the
# machine; each is linked from bench/RESULTS.md.
# Run as: cmake -DSOURCE_DIR=... -P bench_figures_test.cmake
set(checked 0)
set(results_dir "${SOURCE_DIR}/bench/results")
file(GLOB result_files RELATIVE "${results_dir}" "${results_dir}/*.md")
if(NOT result_files)
  message(FATAL_ERROR "bench/results/ holds no output of the harness")
endif()
file(READ "${SOURCE_DIR}/bench/RESULTS.md" results_md)
foreach(name IN LISTS result_files)
  file(READ "${results_dir}/${name}" first LIMIT 40)
  if(NOT first MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9:]+ UTC")
    message(FATAL_ERROR "bench/results/${name} does not start with the harness's machine line")
  endif()
  string(FIND "${results_md}" "(results/${name})" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "bench/RESULTS.md links no bench/results/${name}")
  endif()
endforeach()

# check(FILE PREFIX): PREFIX is how FILE's links name the folder bench/results/.
function(check file prefix)
  file(READ "${SOURCE_DIR}/${file}" text)
  # One list element per paragraph: blank lines separate them (semicolons are no figures).
  string(REPLACE ";" " " text "${text}")
  string(REGEX REPLACE "\n[ \t]*\n" ";" paragraphs "${text}")
  set(count 0)
  foreach(paragraph IN LISTS paragraphs)
    string(REGEX MATCHALL "\\(${prefix}[A-Za-z0-9._-]+\\.md\\)" links "${paragraph}")
    if(NOT links)
      continue()
    endif()
    set(sources "")
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\(${prefix}(.*)\\)$" "\\1" name "${link}")
      if(NOT EXISTS "${SOURCE_DIR}/bench/results/${name}")
        message(FATAL_ERROR "${file} links bench/results/${name}, which is not there")
      endif()
      file(READ "${SOURCE_DIR}/bench/results/${name}" source)
      string(APPEND sources "${source}\n")
    endforeach()
    # The links themselves hold dates, not figures.
    string(REGEX REPLACE "\\([^)]*\\.md\\)" "" words "${paragraph}")
    string(REGEX MATCHALL "[0-9][0-9,]*\\.[0-9]+|[0-9]+(,[0-9][0-9][0-9])+" figures "${words}")
    foreach(figure IN LISTS figures)
      string(REPLACE "," "" plain "${figure}")
      string(REPLACE "." "\\." pattern "${plain}")
      if(NOT sources MATCHES "(^|[^0-9.])${pattern}([^0-9]|$)")
        string(SUBSTRING "${paragraph}" 0 120 start)
        message(FATAL_ERROR "${file} gives ${figure} in the paragraph \"${start}...\", which "
                            "the files it links (${links}) do not hold")
      endif()
      math(EXPR count "${count} + 1")
    endforeach()
  endforeach()
  if(count EQUAL 0)
    message(FATAL_ERROR "${file} quotes no figure from bench/results/")
  endif()
  message("${file}: ${count} figures, each found in the harness's files it links")
endfunction()

check(doc/speed.md "../bench/results/")
check(bench/RESULTS.md "results/")
