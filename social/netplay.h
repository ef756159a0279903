// Public interface of the netplay module.
#pragma once
