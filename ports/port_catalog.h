// Public interface of the port_catalog module.
#pragma once
