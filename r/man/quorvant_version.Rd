\name{quorvant_version}
\alias{quorvant_version}
\title{Version of the QUORVANT Library}
\description{The version of the QUORVANT library the package was built with.}
\usage{quorvant_version()}
\value{A string such as \code{"1.0.0"}.}
\examples{
quorvant_version()
}
