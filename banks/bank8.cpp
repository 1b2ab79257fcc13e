// Test 8: the Turbo Pascal language.
#include "banks/banks.hpp"
#include "terminal/cp866.hpp"

namespace kvizor::banks {

using namespace cp866_literals;
using testrun::Question;

// Holds the quiz on Pascal as a compile-time constant. Each question has eight strings, with one
// between the question and option 1, so label n is string n + 2: answer 4 of the first is the
// sixth string. Misspelt options are part of the test: mending "sgrt(x)" in the last question
// would make a second right answer, and so would dropping the colon after var in option 2 of the
// third. The print option with double quotes is a raw string, so they need no escapes. Background
// 9 is binary 1001, whose low three bits give 1, the blue of bank2.cpp.
constexpr TestBank kTest8Bank{
    .background = 9,   // light blue; the screen keeps the low three bits and shows blue
    .textColour = 15,  // white
    .title = "Тест по информатике. Turbo Pascal."_cp866,
    .questions = {{
        Question{4,
                 {
                     "Вопрос №1. Какой оператор является оператором ввода информации в Turbo Pascal?"_cp866,
                     ""_cp866,
                     "1. input(x)"_cp866,
                     "2. writeln(x)"_cp866,
                     "3. goto(x)"_cp866,
                     "4. readln(x)"_cp866,
                     "5. output(x)"_cp866,
                     ""_cp866,
                 }},
        Question{3,
                 {
                     "Вопрос №2. Какой оператор является оператором вывода информации в Turbo Pascal?"_cp866,
                     ""_cp866,
                     "1. readln(y)"_cp866,
                     "2. output(y)"_cp866,
                     "3. writeln(y)"_cp866,
                     R"(4. print "Ответ: Y=", Y)"_cp866,
                     "5. print(`Ответ: Y=`)"_cp866,
                     ""_cp866,
                 }},
        Question{4,
                 {
                     "Вопрос №3. Укажите правильную запись переменной целого типа."_cp866,
                     ""_cp866,
                     "1. var m,n:real;"_cp866,
                     "2. var: k,n:integer;"_cp866,
                     "3. var: k,m,n:longinteger;"_cp866,
                     "4. var k,m,n:integer;"_cp866,
                     "5. var k;m;;n-integer;"_cp866,
                     ""_cp866,
                 }},
        Question{2,
                 {
                     "Вопрос №4. Какой из указанных операторов является условным оператором?"_cp866,
                     ""_cp866,
                     "1. goto"_cp866,
                     "2. if...then...else"_cp866,
                     "3. for...to...do"_cp866,
                     "4. while...do"_cp866,
                     "5. for...downto...do"_cp866,
                     ""_cp866,
                 }},
        Question{5,
                 {
                     "Вопрос №5. Укажите правильную запись операции извлечения квадратного корня."_cp866,
                     ""_cp866,
                     "1. sqr(x)"_cp866,
                     "2. exp(x)"_cp866,
                     "3. sgrt(x)"_cp866,
                     "4. abs(x)"_cp866,
                     "5. sqrt(x)"_cp866,
                     ""_cp866,
                 }},
    }},
};

// The extern declaration in banks.hpp gives this const external linkage; kTest8Bank, a constexpr
// with no such declaration, stays local to this file.
const TestBank kTest8 = kTest8Bank;

}  // namespace kvizor::banks
