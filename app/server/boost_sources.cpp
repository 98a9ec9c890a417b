// Boost.JSON and Boost.URL compiled into the server where no built Boost library exists (the
// Windows cross-build): each library's source header, once in the whole program.
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
