#include "bindings/MovieFunctions.h"

#include "bindings/Arguments.h"
#include "bindings/RunContext.h"

namespace orb {

u32 SysPlayMovie(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 address = args.Word(0);
  if (args.Failed()) return 1;
  // A null name names no file: the movie cannot be started, as for a missing one.
  std::optional<std::string_view> name = args.Text(address);
  if (args.Failed()) return 1;
  if (!run.movies) return 1;
  return run.movies->PlayMovie(name.value_or(std::string_view()));
}

}  // namespace orb
